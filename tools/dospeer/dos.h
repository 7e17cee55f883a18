/* The DOS services the peer uses, and nothing else: INT 21h file services (handles, seek, read,
 * write, close, the size by seeking to the end), the clock and the multitasker's time slice.
 * Every call that can fail returns 0 on success or the DOS error number. */
/* Written for bcc. Its compiler takes no const in parameter lists, so there is none here, and
 * it sees no prototypes (bcc -ansi turns them into old-style declarations), so nothing converts
 * an argument: a long parameter must be given a long (0L, a long variable, a cast). */
#ifndef DOSPEER_DOS_H
#define DOSPEER_DOS_H

/* Read/write access, deny none: the open mode every program on the host's files uses. */
#define OPEN_SHARED 0x42

#define DOS_FILE_NOT_FOUND 2

/* Opens an existing file; *handle receives the handle. */
int dos_open(char *name, int *handle);
/* Creates a file, or empties it when it exists, and leaves it open. */
int dos_create(char *name, int *handle);
int dos_close(int handle);
/* Moves to the byte `offset` from the start. */
int dos_seek(int handle, long offset);
/* The file's size, asked by moving to its end (the position is left there). */
int dos_size(int handle, long *size);
/* Reads up to `count` bytes; *done receives how many came (fewer at the end of the file). */
int dos_read(int handle, char *buffer, unsigned count, unsigned *done);
/* Writes `count` bytes; a write that lands fewer is reported as error 29 (write fault). */
int dos_write(int handle, char *buffer, unsigned count);
/* Whether a file of that name can be opened. */
int dos_exists(char *name);
int dos_delete(char *name);

/* Clock ticks (18.2 a second) since the program began, never going back at midnight. */
long clock_ticks(void);
/* A finer clock for timing round trips: the timer's counts (1193182 a second) since the
 * program began. Good for spans up to half an hour. */
long clock_counts(void);
/* Sets the timer up so that clock_counts can read between ticks; call once at start. The tick
 * rate, and so the time of day, stay as they were. */
void clock_start(void);
/* Microseconds in a span of timer counts. */
long counts_to_us(long counts);

/* Gives the rest of the time slice back to a multitasker (INT 2Fh, AX 1680h); does nothing
 * without one. */
void release_slice(void);

#endif
