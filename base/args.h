// Command-line arguments as the three programs read them.
//
// An option begins with '-'; '/' begins an absolute path, as everywhere on this system. The
// argument "--" ends the options: every later argument is a name, even one beginning with '-'
// (a name can also be written "./-x"). "--help" and "--version" are answered before any other
// argument is looked at.
#pragma once

// A walk over a null-terminated argument vector that knows whether "--" has been passed.
struct arg_walk {
    char **next;     // the argument NEXT_ARG looks at next
    int names_only;  // "--" was passed: no more options
};

// NEXT_ARG: the next argument, or null at the end. *is_option is 1 for an option, 0 for a name.
// The first "--" is not returned; it turns every later argument into a name.
char *NEXT_ARG(arg_walk *walk, int *is_option);

// NEXT_NAME: the next name, options passed over, with every '\\' made '/' (FIX_SLASH); null at
// the end.
char *NEXT_NAME(arg_walk *walk);

// The long options every program answers before anything else.
constexpr int ASK_NONE = 0;
constexpr int ASK_HELP = 1;     // --help: the help screen on standard output, exit code 0
constexpr int ASK_VERSION = 2;  // --version: SHOW_VERSION, exit code 0

// LONG_QUESTION: ASK_HELP or ASK_VERSION for the first "--help" or "--version" among the options
// of the vector, else ASK_NONE.
int LONG_QUESTION(char **argv);

// ANSWER_LONG_QUESTION: answers the first "--help" (through `help`, the program's help screen) or
// "--version" (SHOW_VERSION) among the options; 1 when one was answered (the run then ends with
// exit code 0), else 0.
int ANSWER_LONG_QUESTION(char **argv, void (*help)());
