/* The host's side of the work directory as a DOS host works it: one open, one operation and one
 * close for every record, through DOS file services alone.
 *
 *   NODEIDX.TCH   124-byte records, one per node: handle at 2 (31 bytes), gender at 107.
 *   NODEIDX2.TCH  one byte per node: 1 in use, 0 free.
 *   CHGIDX.TCH    one byte per node: 1 when messages wait for the node.
 *   MIXnnnnn.TCH  one byte per slot: 1 holds an unread message, 0 free.
 *   MSGnnnnn.TCH  309-byte records, one per slot: type at 2, from at 4, to at 6 (16-bit,
 *                 little-endian), sender name at 10 (31 bytes), text at 41 (256 bytes). */
#ifndef DOSPEER_HOST_H
#define DOSPEER_HOST_H

#define NODE_RECORD 124
#define MESSAGE_RECORD 309
#define NAME_FIELD 31
#define TEXT_FIELD 256

#define MSG_PUBLIC 1
#define MSG_LOGON 2
#define MSG_LOGOFF 3
#define MSG_PRIVATE 6
#define MSG_SYSTEM 9

struct message {
  int type;
  int from;
  int to;
  char sender[NAME_FIELD];
  char text[TEXT_FIELD];
};

/* Every call returns 0 or a DOS error number; host_error_file names the file of the last error. */
extern char host_error_file[80];

/* The work directory, ending in a backslash (added when it is missing). */
void host_set_dir(char *dir);
/* The work directory's path followed by `name` (at most 79 characters in all). */
void host_path(char *out, char *name);

/* How many records both node index files hold (the fewer of the two): the host's nodes are 0 to
 * one less. *file names the file that holds fewer. */
int host_node_records(long *records, char **file);

/* A user on `node`: its NODEIDX.TCH record (handle, gender), empty message files, then its
 * NODEIDX2.TCH byte 1. */
int host_log_on(int node, char *name, int female);
/* The node's NODEIDX2.TCH byte 0. */
int host_log_off(int node);

/* The node in use whose handle begins with "BJ" (the dealer), or 0 when there is none. */
int host_find_dealer(int *dealer);

/* 0 (the default): host_deliver writes a record before it marks the slot. 1: it marks the slot,
 * closes the flag file, and only then writes the record, as a host may: the receiver then finds
 * marked slots whose record is not there yet. */
extern int host_mark_first;
/* 0 (the default): host_deliver writes a record in one write. 1: one field at a time, a move and
 * a write for each, as a host that fills in a record's fields one after the other. */
extern int host_field_writes;

/* Delivers `m` to `node` by the slot rule, the slot bytes read one at a time from the start: the
 * first free slot before the last one, else a new slot behind the last. The record is written
 * and on the disk before its slot byte reads 1, and the node's change flag is raised last, so a
 * program stopped at any point leaves no marked slot without its whole record. *slot receives
 * the slot. */
int host_deliver(int node, struct message *m, long *slot);

/* The node's CHGIDX.TCH byte. */
int host_change_flag(int node, int *flag);

/* What a host does when the node's change flag is up: clears the flag, then takes every slot
 * marked 1 in slot order. A record is taken only whole: read until two reads agree and it is
 * neither short nor blank, for at most `wait_ticks`; then it is blanked and its slot marked 0,
 * and the message goes to peer_take. A record that never comes whole is freed and goes to
 * peer_drop. *count receives the number of messages taken. */
int host_read_node(int node, long wait_ticks, int *count);

/* The program's own (dospeer.c): what becomes of the messages that host_read_node takes. */
void peer_take(int node, struct message *m);
void peer_drop(int node, long slot);

#endif
