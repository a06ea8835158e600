/* Stands in for SDL's message boxes when preloaded into the game program under test: a real
 * box would wait for a click that no test gives. Each box is appended to the file named by
 * VARROW_TEST_MSGBOX_LOG as one line: kind, flags, caption and text separated by tabs, with
 * backslashes, tabs and line breaks escaped. A question is answered with the button whose text
 * VARROW_TEST_MSGBOX_ANSWER names ("Yes" or "No"; the default button when unset). */
#include <SDL3/SDL_messagebox.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Escaped(FILE* out, const char* text) {
    for (; text && *text; ++text) {
        if (*text == '\\') fputs("\\\\", out);
        else if (*text == '\t') fputs("\\t", out);
        else if (*text == '\n') fputs("\\n", out);
        else fputc(*text, out);
    }
}

static void Record(const char* kind, unsigned flags, const char* caption, const char* text) {
    const char* path = getenv("VARROW_TEST_MSGBOX_LOG");
    if (!path) return;
    FILE* out = fopen(path, "a");
    if (!out) return;
    fprintf(out, "%s\t%u\t", kind, flags);
    Escaped(out, caption);
    fputc('\t', out);
    Escaped(out, text);
    fputc('\n', out);
    fclose(out);
}

bool SDL_ShowSimpleMessageBox(SDL_MessageBoxFlags flags, const char* title, const char* message,
                              SDL_Window* window) {
    (void)window;
    Record("simple", (unsigned)flags, title, message);
    return true;
}

bool SDL_ShowMessageBox(const SDL_MessageBoxData* data, int* buttonid) {
    Record("ask", (unsigned)data->flags, data->title, data->message);
    const char* answer = getenv("VARROW_TEST_MSGBOX_ANSWER");
    for (int i = 0; i < data->numbuttons; ++i) {
        const SDL_MessageBoxButtonData* b = &data->buttons[i];
        const int chosen = answer ? strcmp(b->text, answer) == 0
                                  : (b->flags & SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT) != 0;
        if (chosen) {
            if (buttonid) *buttonid = b->buttonID;
            return true;
        }
    }
    if (buttonid) *buttonid = -1;
    return true;
}
