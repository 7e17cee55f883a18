/* The host's records, read and written the way a DOS host does it. */
#include <string.h>

#include "dos.h"
#include "host.h"

/* Exchanges messages with a node through two files of its own: slot n of its MIX file is one byte,
   1 when the slot is taken, and record n of its MSG file is the message. A delivery chooses a
   slot, writes both, then raises the node's byte in CHGIDX.TCH; reading clears that byte first and
   then empties the marked slots. Functions that work a file return 0 or the DOS error number, and
   this buffer holds the name that the peer logs beside such an error. */
char host_error_file[80];
int host_mark_first;
int host_field_writes;

static char work_dir[64];
/* Shared by every name that file_of builds, so a name lasts only until the next call; code that
   needs two names at once copies one into its own buffer. */
static char path[80];

static char *file_of(char *name)
{
  strcpy(path, work_dir);
  strcat(path, name);
  return path;
}

/* The node number goes in as five digits, filled from the right with leading zeros: prefix "MIX"
   and node 24 give MIX00024.TCH. The prefix must be three characters long, since the digits always
   take positions 3 to 7. */
static char *node_file(char *prefix, int node)
{
  char name[13];
  int i;
  strcpy(name, prefix);
  for (i = 7; i >= 3; --i) {
    name[i] = (char)('0' + node % 10);
    node /= 10;
  }
  strcpy(name + 8, ".TCH");
  return file_of(name);
}

/* Passes the error through, so callers can return it directly. The name it keeps is the one
   file_of built last. */
static int failed(int error)
{
  if (error != 0) strcpy(host_error_file, path);
  return error;
}

/* Opens, moves to `offset`, writes or reads `count` bytes, closes. */
static int put_bytes(char *name, long offset, char *bytes, unsigned count)
{
  int handle;
  /* dos_open makes no new file, so a missing one comes back as an error here. */
  int error = dos_open(name, &handle);
  if (error != 0) return failed(error);
  error = dos_seek(handle, offset);
  if (error == 0) error = dos_write(handle, bytes, count);
  /* A failed close counts as a failed write. After an earlier error the handle is still closed,
     but the first error is the one returned. */
  if (error == 0) error = dos_close(handle);
  else dos_close(handle);
  return failed(error);
}

/* Opens the message file, writes `record` at `offset` one field at a time (a move and a write
 * for each: the type, the two nodes, the sender's name, the text, the rest), closes. */
static int put_fields(char *name, long offset, char *record)
{
  /* Field k runs from starts[k] up to starts[k + 1], so eight offsets make seven writes; the text,
     k = 5, is bytes 41 to 296. The offsets must stay in step with encode and decode. */
  static unsigned starts[] = {0, 2, 4, 6, 10, 41, 297, MESSAGE_RECORD};
  int handle;
  int field;
  int error = dos_open(name, &handle);
  if (error != 0) return failed(error);
  for (field = 0; error == 0 && field < 7; ++field) {
    error = dos_seek(handle, offset + (long)starts[field]);
    if (error == 0) {
      error = dos_write(handle, record + starts[field], starts[field + 1] - starts[field]);
    }
  }
  if (error == 0) error = dos_close(handle);
  else dos_close(handle);
  return failed(error);
}

/* A read past the end of the file is no error: it returns 0 with *done smaller than `count`, so
   callers must look at *done before they use the bytes. */
static int get_bytes(char *name, long offset, char *bytes, unsigned count, unsigned *done)
{
  int handle;
  int error = dos_open(name, &handle);
  *done = 0;
  if (error != 0) return failed(error);
  error = dos_seek(handle, offset);
  if (error == 0) error = dos_read(handle, bytes, count, done);
  if (error == 0) error = dos_close(handle);
  else dos_close(handle);
  return failed(error);
}

/* Low byte first. A receiver of -1 is stored as FF FF, and get16 turns that back into -1 where int
   has 16 bits. */
static void put16(char *at, int value)
{
  at[0] = (char)(value & 0xFF);
  at[1] = (char)((value >> 8) & 0xFF);
}

static int get16(char *at)
{
  /* Through unsigned char first, or a byte of 80 hex and above would extend its sign into the
     other half. */
  return (int)(((unsigned)(unsigned char)at[1] << 8) | (unsigned)(unsigned char)at[0]);
}

/* Cuts the text to size - 1 bytes and writes no closing zero, so the field must have been zeroed
   beforehand, as encode and host_log_on do. */
static void put_text(char *field, unsigned size, char *text)
{
  unsigned n = strlen(text);
  if (n > size - 1) n = size - 1;
  memcpy(field, text, n);
}

/* Stops at size - 1 even when the field holds no zero byte; `text` needs room for `size` bytes. */
static void get_text(char *field, unsigned size, char *text)
{
  unsigned n = 0;
  while (n < size - 1 && field[n] != 0) {
    text[n] = field[n];
    ++n;
  }
  text[n] = 0;
}

static void encode(struct message *m, char *record)
{
  memset(record, 0, MESSAGE_RECORD);
  put16(record + 2, m->type);
  put16(record + 4, m->from);
  put16(record + 6, m->to);
  put_text(record + 10, NAME_FIELD, m->sender);
  put_text(record + 41, TEXT_FIELD, m->text);
}

static void decode(char *record, struct message *m)
{
  m->type = get16(record + 2);
  m->from = get16(record + 4);
  m->to = get16(record + 6);
  get_text(record + 10, NAME_FIELD, m->sender);
  get_text(record + 41, TEXT_FIELD, m->text);
}

void host_set_dir(char *dir)
{
  unsigned n = strlen(dir);
  /* Leaves room for the added backslash and the closing zero: at most 62 characters of the 64. */
  if (n > sizeof work_dir - 2) n = sizeof work_dir - 2;
  memcpy(work_dir, dir, n);
  work_dir[n] = 0;
  /* An empty directory stays empty, so names are then relative to the current directory; "C:" also
     gets no backslash. */
  if (n > 0 && work_dir[n - 1] != '\\' && work_dir[n - 1] != ':') strcat(work_dir, "\\");
}

void host_path(char *out, char *name)
{
  strcpy(out, work_dir);
  strcat(out, name);
}

static int empty_file(char *name)
{
  int handle;
  int error = dos_create(name, &handle);
  if (error == 0) error = dos_close(handle);
  return failed(error);
}

/* A partial record at the end is not counted, because the division rounds down. */
static int records_in(char *name, long record_size, long *records)
{
  int handle;
  long size = 0;
  int error = dos_open(name, &handle);
  if (error != 0) return failed(error);
  error = dos_size(handle, &size);
  if (error == 0) error = dos_close(handle);
  else dos_close(handle);
  *records = size / record_size;
  return failed(error);
}

int host_node_records(long *records, char **file)
{
  long activity = 0;
  int error = records_in(file_of("NODEIDX.TCH"), (long)NODE_RECORD, records);
  *file = "NODEIDX.TCH";
  if (error == 0) error = records_in(file_of("NODEIDX2.TCH"), 1L, &activity);
  /* A node needs an entry in both files, so the shorter one decides and is the one named: 25
     records but 20 activity bytes give 20, which is nodes 1 to 19, as record 0 is counted too. */
  if (error == 0 && activity < *records) {
    *records = activity;
    *file = "NODEIDX2.TCH";
  }
  return error;
}

int host_log_on(int node, char *name, int female)
{
  char record[NODE_RECORD];
  char one = 1;
  int error;
  memset(record, 0, sizeof record);
  put_text(record + 2, NAME_FIELD, name);
  put16(record + 107, female ? 1 : 0);
  error = put_bytes(file_of("NODEIDX.TCH"), (long)node * NODE_RECORD, record, NODE_RECORD);
  if (error == 0) error = empty_file(node_file("MIX", node));
  if (error == 0) error = empty_file(node_file("MSG", node));
  /* The in-use byte comes last, so that nobody finds the node in use before its name is written
     and its old messages are gone. */
  if (error == 0) error = put_bytes(file_of("NODEIDX2.TCH"), (long)node, &one, 1);
  return error;
}

/* Clears only the in-use byte. The name stays in the node record, which is why host_find_dealer
   checks this byte before the name. */
int host_log_off(int node)
{
  char zero = 0;
  return put_bytes(file_of("NODEIDX2.TCH"), (long)node, &zero, 1);
}

/* Takes the lowest node in use whose name starts with "BJ", among nodes 1 to 255 at most. Finding
   none is not an error: it returns 0 with *dealer 0. */
int host_find_dealer(int *dealer)
{
  char in_use[256];
  char record[NODE_RECORD];
  unsigned count;
  unsigned got;
  unsigned node;
  int error = get_bytes(file_of("NODEIDX2.TCH"), 0L, in_use, sizeof in_use, &count);
  *dealer = 0;
  if (error != 0) return error;
  for (node = 1; node < count; ++node) {
    if (in_use[node] != 1) continue;
    error = get_bytes(file_of("NODEIDX.TCH"), (long)node * NODE_RECORD, record, NODE_RECORD, &got);
    if (error != 0) return error;
    if (got == NODE_RECORD && record[2] == 'B' && record[3] == 'J') {
      *dealer = (int)node;
      return 0;
    }
  }
  return 0;
}

int host_deliver(int node, struct message *m, long *slot)
{
  char record[MESSAGE_RECORD];
  char flags_name[80];
  char byte;
  char zero = 0;
  char one = 1;
  long size;
  long chosen;
  int append;
  unsigned got;
  int flags;
  int error;

  encode(m, record);
  /* Copied, because building the MSG name later overwrites the shared path. */
  strcpy(flags_name, node_file("MIX", node));
  error = dos_open(flags_name, &flags);
  if (error != 0) return failed(error);
  error = dos_size(flags, &size);
  chosen = 0;
  append = 1;
  if (error == 0 && size > 0) {
    /* The slot bytes one at a time from the start: the first free one before the last, else a
     * new one behind the last. */
    error = dos_seek(flags, 0L);
    while (error == 0) {
      error = dos_read(flags, &byte, 1, &got);
      if (error != 0) break;
      /* The last slot is passed over even when it is free. Bytes 1 0 1 give slot 1, but 1 1 0 give
         a new slot 3; an empty file starts with slot 0. */
      if (got == 0 || chosen + 1 == size) {
        if (got != 0) chosen = size;
        break;
      }
      if (byte == 0) {
        append = 0;
        break;
      }
      ++chosen;
    }
  }
  if (error == 0 && append) {
    error = dos_seek(flags, chosen);
    /* The new slot starts out as free, so a reader skips it until the 1 is written. */
    if (error == 0) error = dos_write(flags, &zero, 1);
  }
  if (error != 0) {
    dos_close(flags);
    strcpy(host_error_file, flags_name);
    return error;
  }
  /* In this order a reader can meet a marked slot whose record is not there yet; read_whole waits
     for such a record. */
  if (host_mark_first) {
    error = dos_seek(flags, chosen);
    if (error == 0) error = dos_write(flags, &one, 1);
    if (error == 0) error = dos_close(flags);
    else dos_close(flags);
    if (error == 0) {
      error = put_bytes(node_file("MSG", node), chosen * MESSAGE_RECORD, record, MESSAGE_RECORD);
    } else {
      strcpy(host_error_file, flags_name);
    }
    if (error != 0) return error;
  } else {
    /* The record first, closed so that it is on the disk; only then the slot byte. */
    if (host_field_writes) {
      error = put_fields(node_file("MSG", node), chosen * MESSAGE_RECORD, record);
    } else {
      error = put_bytes(node_file("MSG", node), chosen * MESSAGE_RECORD, record, MESSAGE_RECORD);
    }
    if (error == 0) error = dos_seek(flags, chosen);
    if (error == 0) error = dos_write(flags, &one, 1);
    if (error == 0) {
      error = dos_close(flags);
    } else {
      dos_close(flags);
    }
    if (error != 0) {
      strcpy(host_error_file, flags_name);
      return error;
    }
  }
  *slot = chosen;
  /* Raised last, when slot and record are both in place. Raised earlier, a reader could clear it,
     find nothing, and not be called again for this message. */
  return put_bytes(file_of("CHGIDX.TCH"), (long)node, &one, 1);
}

/* A file too short to hold the node's byte reads as flag 0. */
int host_change_flag(int node, int *flag)
{
  char byte = 0;
  unsigned got;
  int error = get_bytes(file_of("CHGIDX.TCH"), (long)node, &byte, 1, &got);
  *flag = got == 1 ? (unsigned char)byte : 0;
  return error;
}

static int is_blank(char *record)
{
  unsigned i;
  for (i = 0; i < MESSAGE_RECORD; ++i) {
    if (record[i] != 0) return 0;
  }
  return 1;
}

/* Reads the slot's record until two reads agree on a whole, non-blank record. *whole is 0 when
 * that did not happen within `wait_ticks`. */
static int read_whole(char *name, long slot, long wait_ticks, char *record, int *whole)
{
  char again[MESSAGE_RECORD];
  unsigned got;
  unsigned got_again;
  long give_up = clock_ticks() + wait_ticks;
  /* The first read only gives the loop something to compare with, so even a wait of 0 ticks makes
     two reads. */
  int error = get_bytes(name, slot * MESSAGE_RECORD, record, MESSAGE_RECORD, &got);
  *whole = 0;
  while (error == 0) {
    error = get_bytes(name, slot * MESSAGE_RECORD, again, MESSAGE_RECORD, &got_again);
    if (error != 0) break;
    if (got == MESSAGE_RECORD && got_again == MESSAGE_RECORD &&
        memcmp(record, again, MESSAGE_RECORD) == 0 && !is_blank(record)) {
      *whole = 1;
      break;
    }
    if (clock_ticks() > give_up) break;
    /* The newer read becomes the one to compare with, so the two that must agree are always
       consecutive. If the text lands between reads 1 and 2, read 3 can match read 2. */
    memcpy(record, again, MESSAGE_RECORD);
    got = got_again;
    /* Lets another program under the multitasker run, which may be the one still writing this
       record. */
    release_slice();
  }
  return error;
}

int host_read_node(int node, long wait_ticks, int *count)
{
  static char slots[128];
  static struct message m;
  char record[MESSAGE_RECORD];
  char flags_name[80];
  char messages_name[80];
  char zero = 0;
  long at = 0;
  unsigned got;
  unsigned i;
  int whole;
  int error;

  *count = 0;
  /* Cleared before the slots are read: a delivery that lands during the scan raises it again and
     brings the caller back. Clearing it afterwards would wipe out that signal. */
  error = put_bytes(file_of("CHGIDX.TCH"), (long)node, &zero, 1);
  if (error != 0) return error;
  strcpy(flags_name, node_file("MIX", node));
  strcpy(messages_name, node_file("MSG", node));
  for (;;) {
    error = get_bytes(flags_name, at, slots, sizeof slots, &got);
    /* Reading nothing marks the end of the slot file, the normal way out. After an error, *count
       still tells how many messages were already handed over. */
    if (error != 0 || got == 0) return error;
    for (i = 0; i < got; ++i) {
      long slot = at + (long)i;
      if (slots[i] != 1) continue;
      error = read_whole(messages_name, slot, wait_ticks, record, &whole);
      if (error != 0) return error;
      if (whole) {
        decode(record, &m);
        memset(record, 0, MESSAGE_RECORD);
        /* Blanked before the slot is freed: the next record of this slot cannot be mistaken for
         * this one. */
        error = put_bytes(messages_name, slot * MESSAGE_RECORD, record, MESSAGE_RECORD);
        if (error != 0) return error;
      }
      /* A slot whose record did not come whole in time is freed as well, so it cannot hold up
         every later read; peer_drop reports it. */
      error = put_bytes(flags_name, slot, &zero, 1);
      if (error != 0) return error;
      if (whole) {
        *count = *count + 1;
        peer_take(node, &m);
      } else {
        peer_drop(node, slot);
      }
    }
    /* Moves on by what was really read, so a file of 130 slots takes reads of 128 and 2, then an
       empty one. */
    at += (long)got;
  }
}
