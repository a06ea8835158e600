#pragma once
// Names the calling thread as tools (top, perf, /proc/<pid>/task/<tid>/comm) show it. Every
// thread the runtime starts takes a name of its own, so that its time can be told apart from
// the threads libraries start (a thread a library starts takes its starter's name until the
// library names it). Linux keeps at most 15 bytes; a longer name is cut there.

#include <pthread.h>

#include <string>

namespace threads {

inline void Name(std::string name) {
    if (name.size() > 15) name.resize(15);
    pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace threads
