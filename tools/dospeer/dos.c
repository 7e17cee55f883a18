/* The DOS services of dos.h, on the interrupts of dosint.s. */
#include "dos.h"

struct regs {
  unsigned ax, bx, cx, dx;
};

/* In dosint.s. int21: calls INT 21h with AX, BX, CX and DX from `r` (DS is the program's own)
 * and puts the four back into `r`; returns 0, or AX when DOS set the carry flag (the error
 * number). */
int int21(struct regs *r);


long bios_ticks(void);
unsigned timer_count(void);
void timer_rate_mode(void);

#define TICKS_PER_DAY 1573040L

static long last_bios;
static long day_offset;
static long first_ticks = -1;

int dos_open(char *name, int *handle)
{
  struct regs r;
  int error;
  r.ax = 0x3D00 | OPEN_SHARED;
  r.bx = 0;
  r.cx = 0;
  r.dx = (unsigned)name;
  error = int21(&r);
  if (error == 0) *handle = (int)r.ax;
  return error;
}

int dos_create(char *name, int *handle)
{
  struct regs r;
  int error;
  r.ax = 0x3C00;
  r.bx = 0;
  r.cx = 0; /* plain file, no attributes */
  r.dx = (unsigned)name;
  error = int21(&r);
  if (error == 0) *handle = (int)r.ax;
  return error;
}

int dos_close(int handle)
{
  struct regs r;
  r.ax = 0x3E00;
  r.bx = (unsigned)handle;
  r.cx = 0;
  r.dx = 0;
  return int21(&r);
}

static int seek_from(int handle, int origin, long offset, long *position)
{
  struct regs r;
  int error;
  r.ax = 0x4200 | origin;
  r.bx = (unsigned)handle;
  r.cx = (unsigned)(offset >> 16);
  r.dx = (unsigned)(offset & 0xFFFF);
  error = int21(&r);
  if (error == 0 && position) *position = ((long)r.dx << 16) | (long)r.ax;
  return error;
}

int dos_seek(int handle, long offset)
{
  return seek_from(handle, 0, offset, (long *)0);
}

int dos_size(int handle, long *size)
{
  return seek_from(handle, 2, 0L, size);
}

int dos_read(int handle, char *buffer, unsigned count, unsigned *done)
{
  struct regs r;
  int error;
  r.ax = 0x3F00;
  r.bx = (unsigned)handle;
  r.cx = count;
  r.dx = (unsigned)buffer;
  error = int21(&r);
  *done = error == 0 ? r.ax : 0;
  return error;
}

int dos_write(int handle, char *buffer, unsigned count)
{
  struct regs r;
  int error;
  r.ax = 0x4000;
  r.bx = (unsigned)handle;
  r.cx = count;
  r.dx = (unsigned)buffer;
  error = int21(&r);
  if (error == 0 && r.ax != count) error = 29;
  return error;
}

int dos_exists(char *name)
{
  int handle;
  if (dos_open(name, &handle) != 0) return 0;
  dos_close(handle);
  return 1;
}

int dos_delete(char *name)
{
  struct regs r;
  r.ax = 0x4100;
  r.bx = 0;
  r.cx = 0;
  r.dx = (unsigned)name;
  return int21(&r);
}

static long day_ticks(void)
{
  long now = bios_ticks();
  if (now < last_bios) day_offset += TICKS_PER_DAY;
  last_bios = now;
  return now + day_offset;
}

long clock_ticks(void)
{
  long now = day_ticks();
  if (first_ticks < 0) first_ticks = now;
  return now - first_ticks;
}

long clock_counts(void)
{
  long ticks;
  long again;
  unsigned count;
  /* The tick count and the timer's count belong together only when the tick did not change in
   * between. */
  do {
    ticks = clock_ticks();
    count = timer_count();
    again = clock_ticks();
  } while (again != ticks);
  return (ticks << 16) + (long)(65535U - count);
}

void clock_start(void)
{
  timer_rate_mode();
  clock_ticks();
}

long counts_to_us(long counts)
{
  /* 1193182 counts a second: 1000 us are 1193.182 counts. */
  return (counts / 1193L) * 1000L + ((counts % 1193L) * 1000L) / 1193L;
}
