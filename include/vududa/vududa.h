/* The kit for a door in C (C99), or in any language that can call C (Python's
 * ctypes, Rust, Go): libvududa.so.2 holds these functions.
 *
 * A door calls vududa_start first (a call before it does nothing and returns 0,
 * or VUDUDA_LINE_ABORTED for vududa_edit_line) and vududa_exit last. Any call may end the
 * process instead of returning: when the caller hangs up (exit code 99), runs out
 * of time or stays idle too long (0), when the sysop throws the caller out (0), or
 * on a run-time error (reported on the caller's screen and in the log, exit 0).
 * The kit then makes its exit steps (drop file written back, line put back, the
 * log's end line) and ends the process with exit(); atexit handlers run. */
#ifndef VUDUDA_H
#define VUDUDA_H

#include <stdint.h>

#include "vududa/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How vududa_edit_line ended. */
enum vududa_line_outcome {
  VUDUDA_LINE_ENTERED = 0, /* ENTER: the buffer holds what was typed */
  VUDUDA_LINE_ABORTED = 1  /* ESC: the buffer as the edit began with it */
};

/* The key codes vududa_get_key gives for the keys that are not characters. */
#define VUDUDA_KEY_ENTER 13
#define VUDUDA_KEY_ESC 27
#define VUDUDA_KEY_BACKSPACE 8
#define VUDUDA_KEY_HOME 0xC7
#define VUDUDA_KEY_UP 0xC8
#define VUDUDA_KEY_PGUP 0xC9
#define VUDUDA_KEY_LEFT 0xCB
#define VUDUDA_KEY_RIGHT 0xCD
#define VUDUDA_KEY_END 0xCF
#define VUDUDA_KEY_DOWN 0xD0
#define VUDUDA_KEY_PGDN 0xD1
#define VUDUDA_KEY_INS 0xD2
#define VUDUDA_KEY_DEL 0xD3

/* The kit's version as the library was built (VUDUDA_VERSION_NUMBER's form). */
int vududa_version(void);

/* Starts the session: the door's name (1 to 32 of a-z, 0-9, '-', '_', starting
 * with a letter) and version, the command line, the drop file or --caller. Returns
 * 0 once the session runs; a start that fails (a bad switch, no drop file) is
 * reported on the console and in the log and ends the process. A name that is not
 * valid returns -1 (nothing started). Call it once. --help prints the kit's
 * summary of the switches and options and ends the process with exit code 0. */
int vududa_start(int argc, char** argv, const char* name, const char* version);

/* The door's own text: pipe codes (|04), @X codes and text macros (@USERNAME@)
 * are expanded. Never give it what a caller typed: use vududa_write_plain. Every
 * write is cut at 255 bytes. */
void vududa_write(const char* text);
/* As vududa_write, then a line end. */
void vududa_write_line(const char* text);
/* Text exactly as given, no codes: for whatever a caller wrote. */
void vududa_write_plain(const char* text);
/* As vududa_write_plain, then a line end (the text cut at 253 bytes). */
void vududa_write_plain_line(const char* text);
/* A line end (CR LF). */
void vududa_new_line(void);
/* The colour of what follows: foreground 0..15 plus 16 times background 0..7. */
void vududa_set_color(int attr);
/* The cursor to column col (1..80) of row row (1..25). */
void vududa_goto_xy(int col, int row);
/* Clears the screen, cursor at the top left. */
void vududa_clear_screen(void);

/* Waits for one key: a character (code page 437) or a VUDUDA_KEY_ code. */
int vududa_get_key(void);
/* 1 when a key is waiting, else 0; does not wait. */
int vududa_key_waiting(void);
/* Edits the text in buffer (size bytes, NUL-terminated, shown first) in a field
 * of max_len columns (at most size - 1 and 255) at the cursor until ENTER or ESC.
 * flags: VUDUDA_EDIT_CLEAR starts from an empty field, VUDUDA_EDIT_UPPER makes
 * typed letters capitals. fill is the character shown in the empty columns.
 * Returns VUDUDA_LINE_ENTERED (the buffer holds what was typed) or
 * VUDUDA_LINE_ABORTED (ESC: the buffer as the edit began with it, cut to max_len,
 * empty with VUDUDA_EDIT_CLEAR); before
 * vududa_start, or without a buffer, VUDUDA_LINE_ABORTED and nothing edited. */
#define VUDUDA_EDIT_CLEAR 1
#define VUDUDA_EDIT_UPPER 2
enum vududa_line_outcome vududa_edit_line(char* buffer, int size, int max_len, int flags, int fill);

/* The caller's name (at most 30 bytes) into buffer of size bytes, NUL-terminated
 * and cut to fit; returns the name's whole length. */
int vududa_caller_name(char* buffer, int size);
/* The caller's minutes left in this call. */
int vududa_time_left(void);
/* The node number as the BBS knows it. */
long vududa_node(void);
/* Appends "word: text" to the session log, when the sysop keeps one. */
void vududa_log_event(const char* word, const char* text);

/* Ends the session with an exit code: the kit's exit steps, then exit(code). */
void vududa_exit(int code)
#if defined(__GNUC__)
    __attribute__((noreturn))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
