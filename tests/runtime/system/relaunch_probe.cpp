// Stands in for the game program that a relaunch starts: writes its process id, its arguments
// and the descriptors it inherited (above the standard three) to the file that
// RELAUNCH_PROBE_OUT names, one per line, and exits with code 0.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* out_path = std::getenv("RELAUNCH_PROBE_OUT");
    if (!out_path) return 2;
    std::string text = "pid " + std::to_string(getpid()) + "\n";
    for (int i = 0; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(fds))
                text += "fd " + std::to_string(fd) + "\n";
        }
        closedir(fds);
    }
    FILE* out = std::fopen(out_path, "we");
    if (!out) return 3;
    std::fputs(text.c_str(), out);
    return std::fclose(out) == 0 ? 0 : 4;
}
