// Console output, the per-entry progress line, number and date formatting, warnings and fatal
// ends, and the pager.
//
// Text goes to output_handle (standard output: banner, progress lines, listings, questions) through
// a buffer; failures of the write are ignored. A warning or a fatal message goes to error_handle
// (standard error) from its head to the end of its line. The buffer keeps the order of the two
// streams, and empties itself at each line end on standard error or a terminal; everyone who
// reads a key, writes to the console's descriptors directly or ends the program calls
// CONSOLE_FLUSH first. A null text
// pointer prints nothing, so code whose messages are not installed (the engines in tests) runs
// silently.
#pragma once

#include <cstdint>

struct central_entry;

// ---- the console --------------------------------------------------------------------------------
// The console is one per process, as standard output is: one record, which the programs fill at
// start (and tests point at their own files), and which the routines below read.
struct console_state {
    int output_handle = 1;  // the null device after a quiet start. Console mode writes the
                            // entries' bytes here
    int error_handle = 2;   // the null device after a quiet start: warnings, fatal messages, and
                            // every line of text while text_to_error is set
    int text_to_error = 0;  // console output into something that is not a terminal: all text
                            // goes to error_handle, so output_handle carries the entries' bytes only
    int ansi_flag = 0;      // nonzero: escape characters in comments are printed
    int exit_code = 0;      // WARNING sets it to 1 when warning_sets_exit is set
    int warning_sets_exit = 1;  // 1 (extractor, self-extractor); the archiver sets 0
    // Text held back (below): while set, every piece of text goes to divert(divert_ctx, ...).
    void (*divert)(void *ctx, int piece, const char *text, uint32_t length) = nullptr;
    void *divert_ctx = nullptr;
    // The name the program was started under (argv[0] without its directory; SET_PROGRAM_NAME),
    // shown by the usage line and the answer to --version.
    const char *program_name = "";
};
// CONSOLE: the process's console record.
console_state &CONSOLE();
// The output mode of the entries, chosen on the command line: extracted to files, tested (the
// null device), shown on the console, printed. The extracting programs keep their choice (with
// -d and the pager's -cm) in their own state and hand it to the routines here and in extract.h.
enum class output_mode : int { extract = 0, test = 1, console = 2, printer = 3 };

// OPEN_STD_HANDLES: opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that
// no file opened later can take its number and receive console text or be read as input. Called
// first thing in every program.
void OPEN_STD_HANDLES();

// CONSOLE_TO_ERROR_UNLESS_TERMINAL: for console mode (entry bytes on output_handle): when
// output_handle is not a terminal, every line of text goes to error_handle from now on.
void CONSOLE_TO_ERROR_UNLESS_TERMINAL();

// ---- text held back --------------------------------------------------------------------------
// A program that decodes entries in worker threads prints each entry's text in archive order: while
// the main thread prepares an entry ahead of its turn it sets CONSOLE().divert, and the console then
// hands every piece of text to it instead of printing it: CONSOLE_TEXT with the bytes, or
// CONSOLE_ERROR_LINE with a warning's (1) or fatal message's (2) kind as the length when one
// begins. CONSOLE_REPLAY prints a piece at the entry's turn, exactly as it would have been printed
// then. WARNING still sets the exit code at once.
enum console_piece : int {
    CONSOLE_TEXT = 0,
    CONSOLE_ERROR_LINE = 1,
};
void CONSOLE_REPLAY(int piece, const char *text, uint32_t length);

// ---- text output ----------------------------------------------------------------------------------
// CONSOLE_FLUSH: writes the text the console buffer holds. Safe in a signal handler (the text
// copied in so far is written once).
void CONSOLE_FLUSH();
// CONSOLE_END: CONSOLE_FLUSH, then returns code; each program's main returns through it, so that
// every way out of a run leaves no text behind.
int CONSOLE_END(int code);
int PR(const char *text);                    // writes the text; returns the count written
int PRN(const void *text, uint32_t length);  // writes exactly length bytes
void PRCHAR(int c);                          // writes the low 8 bits of c
void PRLN(const char *text);                 // PR(text), then PR(newline)

// ---- progress of a large file or entry --------------------------------------------------------------
// On a terminal, the percentage done of the current file (archiver) or entry (extractor) is shown
// in place at the end of its progress line, as four characters ("  7%", "100%") that the next
// text written to the console replaces. Only where output_handle is a terminal that console text
// goes to, never in pipes, files or logs, and only for PROGRESS_MIN bytes and more.
// PROGRESS_START(total): a file or entry of `total` bytes begins (0: none to show). PROGRESS_AT:
// `done` bytes of it are through; PROGRESS_ADD: n more are. The percentage shown only grows.
constexpr uint64_t PROGRESS_MIN = 16u << 20;
void PROGRESS_START(uint64_t total);
void PROGRESS_AT(uint64_t done);
void PROGRESS_ADD(uint32_t n);
// PROGRESS_WANTED(total): 1 when PROGRESS_START(total) would show a percentage.
int PROGRESS_WANTED(uint64_t total);
void nl();                                   // a bare line end
void print_blank();
void print_two_blanks();
void SPACES(int n);  // n blanks; nothing when n <= 0
void DASHES(int n);  // n '-'; nothing when n <= 0
void SPACES_DASHES(int n, int m);
void PRINT_DIGIT(uint32_t n);    // '0' + n % 10
void PRINT_2DIGITS(uint32_t n);  // two digits with a leading zero (n % 100)
void PRINT_DATE(uint32_t a, uint32_t b, uint32_t c, int separator);  // aa?bb?cc

// PRINT_LONG: the value right-aligned in 7 columns; values from 10,000,000 up take 8 columns, and
// values from 100,000,000 up as many as their digits need (the line's later columns move right).
void PRINT_LONG(uint64_t value);

// PRINT_RATIO: 100 - part * 100 / whole (computed without wrap-around) as a three-column percentage
// ("nn%", a blank for a zero tens digit); 0 when whole is 0, clamped at 0 from below. A saving of
// 100 (part 0, or below 1% of whole) takes four columns: "100%".
void PRINT_RATIO(uint64_t part, uint64_t whole);

// PRINT_NAME: the entry's stored name, with its stored length, control characters shown as '?'
// (PRINT_SHOWN, textcode.h).
void PRINT_NAME(const central_entry *entry);

// PRINT_COMMENT: length bytes one by one; escape (27) is dropped unless ansi_flag is set.
void PRINT_COMMENT(const void *text, uint32_t length);

// PR_TYPE: head of the progress line in output mode `option`: `testing` (test) or word, the
// name in out_file, two blanks, then: test: blanks up to column 40 (dir set: stored paths are
// used) or 12 from the start of the name (counted in terminal columns, NAME_WIDTH, so a UTF-8
// name keeps the next column in line); console: PRLN(console) and a bare line end; printer:
// PR(printer); extract: nothing.
void PR_TYPE(const char *word, output_mode option, int dir);

// ERASE: a carriage return, strlen(text) + extra blanks, a carriage return.
void ERASE(const char *text, int extra);

// ---- warnings and fatal ends --------------------------------------------------------------------
// WARNING: PR(uzips), PR(warn), PR(text), no line end; sets exit_code to 1 when warning_sets_exit.
// The warning and what the caller prints after it, up to and including the next line end, go to
// error_handle. When a line of text stands unfinished on output_handle and error_handle is another
// file, that line is ended first, so neither stream gets half a line.
void WARNING(const char *text);
// FATAL_MESSAGE: the message of a fatal end: a line end, PR(uzips), s1, s2, PRLN(s3), all on
// error_handle (as is everything printed after it). A program whose routines return their fatal
// ends prints it at its top level, after its own clean-up, and returns its exit code.
void FATAL_MESSAGE(const char *s1, const char *s2, const char *s3);

// SET_PROGRAM_NAME: program_name from argv[0] (fallback when argv[0] is missing or empty).
void SET_PROGRAM_NAME(const char *argv0, const char *fallback);
// SHOW_VERSION: the answer to --version: program_name, a blank and the suite's version number
// (CINCH_VERSION, base/version.h), on one line.
void SHOW_VERSION();
// USAGE_ERROR: one line on error_handle naming what is wrong with the command line:
// program_name, ": ", then a, b and c (null texts print nothing), then a line end. The caller shows
// the help screen afterwards.
void USAGE_ERROR(const char *a, const char *b, const char *c);

// ---- pager ----------------------------------------------------------------------------------------
// The pager's state for the entry being shown; whoever shows an entry on the console keeps one
// and hands it to the routines below. more_reset gives the state of an entry just opened.
struct pager {
    int more_skip = 0;        // nonzero: the rest of the entry is not shown
    int more_row = 0;         // rows filled on the screen so far
    int more_col = 0;         // characters on the current row so far
    uint64_t more_count = 0;  // bytes of the entry handed to the pager so far
    uint64_t more_total = 0;  // the entry's uncompressed size, for the prompt's share
};
// more_reset: the state of an entry just opened for console output (count, column, skip 0, row 2;
// the total is the caller's).
void more_reset(pager &pg);
// more_output: shows entry bytes a screen at a time. After each byte that fills row 24 it prompts
// (more1, the share shown, more_prompt) and waits for a key: Enter shows one more line, a blank a
// full page, Escape skips the rest of the entry; other keys leave the prompt standing. At the end
// of the input a blank is assumed.
void more_output(pager &pg, const void *bytes, uint32_t length);
// more_end_of_entry: unless the rest of the entry was skipped, prints a carriage return and
// eof_prompt, waits for any key and erases the prompt. Only for an entry shown through the pager.
void more_end_of_entry(const pager &pg);
