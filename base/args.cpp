// Command-line arguments: options, names and the "--" that separates them.
#include "base/args.h"

#include <cstring>

#include "base/console.h"
#include "base/names.h"

// At the terminating null the walk does not advance, so further calls return null again, and
// *is_option keeps its old value.
char *NEXT_ARG(arg_walk *walk, int *is_option) {
    for (;;) {
        char *arg = *walk->next;
        if (arg == nullptr) return nullptr;
        ++walk->next;
        // Testing names_only first lets a second "--" through as a name: "-- -- -x" yields the
        // names "--" and "-x".
        if (!walk->names_only && std::strcmp(arg, "--") == 0) {
            walk->names_only = 1;
            continue;
        }
        *is_option = !walk->names_only && arg[0] == '-';
        // A lone "-" counts as an option, an empty argument as a name.
        return arg;
    }
}

char *NEXT_NAME(arg_walk *walk) {
    int is_option = 0;
    while (char *arg = NEXT_ARG(walk, &is_option))
        if (!is_option) return FIX_SLASH(arg);
    return nullptr;
}

int LONG_QUESTION(char **argv) {
    // A private walk, so a caller's own position in the vector does not move.
    arg_walk walk = {argv, 0};
    int is_option = 0;
    while (char *arg = NEXT_ARG(&walk, &is_option)) {
        if (!is_option) continue;
        if (std::strcmp(arg, "--help") == 0) return ASK_HELP;
        if (std::strcmp(arg, "--version") == 0) return ASK_VERSION;
    }
    return ASK_NONE;
}

int ANSWER_LONG_QUESTION(char **argv, void (*help)()) {
    switch (LONG_QUESTION(argv)) {
    case ASK_HELP:
        help();
        return 1;
    case ASK_VERSION:
        SHOW_VERSION();
        return 1;
    default:
        return 0;
    }
}
