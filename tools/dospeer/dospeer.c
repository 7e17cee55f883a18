/* DOSPEER: one or more user nodes of a conference host, run as a DOS program beside the dealer.
 *
 *   DOSPEER script [workdir [logfile]]
 *
 * It works the host's files through DOS file services alone (dos.c, host.c), does what the
 * script says and writes what it got, one line per event, to the log file (default DOSPEER.LOG
 * in the work directory, default the current directory). Exit code: 0 when every expected
 * answer came, 1 when one did not, 2 for a bad command line or script (or a node the host does
 * not have), 3 for a DOS file error.
 *
 * Script lines (a word, then its arguments; ";" begins a comment; words in any case):
 *   LOGON node name [F]           the user logs on (F: female); a node behind the end of the
 *                                 node index files (one the host does not have) is refused
 *   LOGOFF node                   a MsgLogOff from the node to the dealer, then the node is freed
 *   SEND node words               the user types "/BJ words": a MsgPrivate to the dealer
 *   PUBLIC node text              a public line: a MsgPublicText to the dealer
 *   DELIVER to from text          a MsgPrivate from node `from` into the files of node `to`,
 *                                 whoever is there
 *   BURST node count lo hi words  `count` commands at once, each "#" in the words replaced by
 *                                 lo, lo+1, ... hi, lo, ...
 *   EXPECT node secs [@type] text waits up to `secs` for a message to the node whose text, its
 *                                 display codes and control bytes removed, holds `text` ("=text":
 *                                 is exactly `text`); messages before it are passed over
 *   COUNT node secs n text        waits until n messages holding `text` have come
 *   WAIT secs                     takes messages for that long
 *   WAITFILE name secs            waits until a file of that name is in the work directory
 *   MARK text                     writes "MARK text" to the log
 *   ROUNDTRIP node n              n "/BJ CD" round trips, one after the other, each timed from
 *                                 just before the delivery until the node's change flag is up
 *   ORDER MARK | RECORD           how later deliveries go: MARK marks the slot (and closes the
 *                                 flag file) before it writes the record, as a host may; RECORD,
 *                                 the default, writes the record first
 *   WRITES FIELDS | WHOLE         how later deliveries write a record: FIELDS one field at a time
 *                                 (a move and a write for each); WHOLE, the default, in one write
 *
 * Log lines: "MSG node type from to sender<TAB>text" for every message taken (bytes below 32 and
 * "\" written as \r, \n, \a, \b, \t, \\ or \xNN); after round trips "ROUNDTRIPS n in .. ms",
 * "RTT node us" for each and "ROUNDTRIPS n p50 .. us p99 .. us max .. us mean .. us wrong or
 * missing ..";
 * "DROPPED node slot", "FAIL line n: ...", "MARK ...", the commands as they are done, and
 * "END code" last. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dos.h"
#include "host.h"

#define EXIT_ALL_CAME 0
#define EXIT_MISSING 1
#define EXIT_USAGE 2
#define EXIT_FILE_ERROR 3

#define WRONG_FOR_HOST (-2)

#define MAX_NODES 8
#define QUEUE_SIZE 96
#define MATCH_TEXT 96
#define MAX_ROUND_TRIPS 1000
#define RECORD_WAIT_TICKS 37L /* about 2 s for a marked slot's record to come whole */

struct received {
  int node;
  int type;
  char text[MATCH_TEXT]; /* without display codes and control bytes, cut */
};

static char log_name[80];
static char line[400];
static char script[12000];
static struct received queue[QUEUE_SIZE];
static int queued;
static int nodes[MAX_NODES];
static char names[MAX_NODES][NAME_FIELD];
static int node_count;
static long round_trips[MAX_ROUND_TRIPS];
static int script_line;

static void log_line(char *text)
{
  int handle;
  long size;
  /* Opened and closed for every line, so the line is on the disk when the next one is made. */
  if (dos_open(log_name, &handle) == 0) {
    if (dos_size(handle, &size) == 0) {
      dos_write(handle, text, strlen(text));
      dos_write(handle, "\r\n", 2);
    }
    dos_close(handle);
  }
  printf("%s\n", text);
}

static void file_error(int error)
{
  sprintf(line, "ERROR DOS error %d on %s", error, host_error_file);
  log_line(line);
  sprintf(line, "END %d", EXIT_FILE_ERROR);
  log_line(line);
  exit(EXIT_FILE_ERROR);
}

static void check(int error)
{
  if (error != 0) file_error(error);
}

static char *escape_into(char *out, char *text)
{
  static char hex[] = "0123456789ABCDEF";
  for (; *text; ++text) {
    unsigned char c = (unsigned char)*text;
    if (c == '\\') {
      *out++ = '\\';
      *out++ = '\\';
    } else if (c >= 32) {
      *out++ = (char)c;
    } else {
      *out++ = '\\';
      if (c == '\r') *out++ = 'r';
      else if (c == '\n') *out++ = 'n';
      else if (c == 7) *out++ = 'a';
      else if (c == 8) *out++ = 'b';
      else if (c == '\t') *out++ = 't';
      else {
        *out++ = 'x';
        *out++ = hex[c >> 4];
        *out++ = hex[c & 15];
      }
    }
  }
  *out = 0;
  return out;
}

/* The text as the user sees it, for matching: no display codes, no control bytes, no blanks at
 * either end. */
static void plain_text(char *text, char *out, unsigned size)
{
  unsigned n = 0;
  while (*text && n < size - 1) {
    if (*text == '^') {
      ++text;
      if (*text) ++text;
      continue;
    }
    if ((unsigned char)*text >= 32 && !(n == 0 && *text == ' ')) out[n++] = *text;
    ++text;
  }
  while (n > 0 && out[n - 1] == ' ') --n;
  out[n] = 0;
}

void peer_take(int node, struct message *m)
{
  static char logged[700];
  char *end;
  struct received *r;
  sprintf(logged, "MSG %d %d %d %d ", node, m->type, m->from, m->to);
  end = escape_into(logged + strlen(logged), m->sender);
  *end++ = '\t';
  escape_into(end, m->text);
  log_line(logged);
  if (queued == QUEUE_SIZE) {
    /* Nobody waits for that old a message any more. */
    memmove(queue, queue + 1, (QUEUE_SIZE - 1) * sizeof queue[0]);
    --queued;
  }
  r = &queue[queued++];
  r->node = node;
  r->type = m->type;
  plain_text(m->text, r->text, MATCH_TEXT);
}

void peer_drop(int node, long slot)
{
  sprintf(line, "DROPPED %d %ld", node, slot);
  log_line(line);
}

/* One look at every node's change flag, and the messages of those whose flag is up. */
static void take_waiting(void)
{
  int i;
  int flag;
  int count;
  for (i = 0; i < node_count; ++i) {
    check(host_change_flag(nodes[i], &flag));
    if (flag == 1) {
      check(host_read_node(nodes[i], RECORD_WAIT_TICKS, &count));
    }
  }
  release_slice();
}

static int holds(char *text, char *part)
{
  unsigned n = strlen(part);
  for (; *text; ++text) {
    if (strncmp(text, part, n) == 0) return 1;
  }
  return n == 0;
}

/* Waits until `wanted` messages to `node` match (type -1: any type). Every queued message of the
 * node up to the last match is used up. */
static int await(int node, long secs, int type, char *pattern, int wanted)
{
  long give_up = clock_ticks() + secs * 182L / 10L;
  int exact = pattern[0] == '=';
  char *part = exact ? pattern + 1 : pattern;
  int got = 0;
  int i;
  for (;;) {
    for (i = 0; i < queued; ++i) {
      struct received *r = &queue[i];
      int match;
      if (r->node != node) continue;
      match = (type < 0 || r->type == type) &&
              (exact ? strcmp(r->text, part) == 0 : holds(r->text, part));
      memmove(queue + i, queue + i + 1, (queued - i - 1) * sizeof queue[0]);
      --queued;
      --i;
      if (match && ++got == wanted) return 1;
    }
    if (clock_ticks() > give_up) return 0;
    take_waiting();
  }
}

static int dealer_node(void)
{
  int dealer;
  check(host_find_dealer(&dealer));
  return dealer;
}

static char *name_of(int node)
{
  int i;
  for (i = 0; i < node_count; ++i) {
    if (nodes[i] == node) return names[i];
  }
  return "";
}

/* What the host puts into the files of `dealer` (the dealer's node, as a rule) when the user on
 * `node` types something. */
static void send_to_dealer(int dealer, int node, int type, char *text)
{
  static struct message m;
  long slot;
  m.type = type;
  m.from = node;
  m.to = -1;
  strncpy(m.sender, name_of(node), NAME_FIELD - 1);
  m.sender[NAME_FIELD - 1] = 0;
  strncpy(m.text, text, TEXT_FIELD - 1);
  m.text[TEXT_FIELD - 1] = 0;
  check(host_deliver(dealer, &m, &slot));
}

static int fail(char *what)
{
  static char failure[400];
  sprintf(failure, "FAIL line %d: %s", script_line, what);
  log_line(failure);
  return 0;
}

static int need_dealer(int *dealer)
{
  *dealer = dealer_node();
  return *dealer != 0 || fail("no dealer is logged on");
}

/* Whether the host has `node` (a user node, 1 on, with a record in both node index files); when
 * not, says so, with the nodes it has. Logging a user on behind the files' end would only make
 * the host's files longer for a node that the host does not have. */
static int hosts_node(long node)
{
  long records;
  char *file;
  check(host_node_records(&records, &file));
  if (node >= 1 && node < records) return 1;
  if (records <= 1)
    sprintf(line, "node %ld is not one of the host's: %s holds no user node", node, file);
  else
    sprintf(line, "node %ld is not one of the host's: %s holds the nodes 1 to %ld", node, file,
            records - 1);
  fail(line);
  return 0;
}

/* --- the script --- */

static char *skip_blanks(char *at)
{
  while (*at == ' ' || *at == '\t') ++at;
  return at;
}

/* The next word, cut off in place; `*at` moves behind it. */
static char *next_word(char **at)
{
  char *word = skip_blanks(*at);
  char *end = word;
  while (*end && *end != ' ' && *end != '\t') ++end;
  if (*end) *end++ = 0;
  *at = end;
  return word;
}

static int number(char **at, long *value)
{
  char *word = next_word(at);
  char *end;
  if (*word == 0) return 0;
  *value = strtol(word, &end, 10);
  return *end == 0;
}

static int upper_equal(char *word, char *upper)
{
  for (; *word && *upper; ++word, ++upper) {
    char c = *word;
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if (c != *upper) return 0;
  }
  return *word == 0 && *upper == 0;
}

static void remember_node(int node, char *name)
{
  int i;
  for (i = 0; i < node_count; ++i) {
    if (nodes[i] == node) break;
  }
  if (i == node_count) {
    if (node_count == MAX_NODES) return;
    ++node_count;
  }
  nodes[i] = node;
  strncpy(names[i], name, NAME_FIELD - 1);
  names[i][NAME_FIELD - 1] = 0;
}

static void forget_node(int node)
{
  int i;
  for (i = 0; i < node_count; ++i) {
    if (nodes[i] != node) continue;
    --node_count;
    nodes[i] = nodes[node_count];
    strcpy(names[i], names[node_count]);
    return;
  }
}

/* Sorts the first `count` round trips, smallest first (an insertion sort: a few hundred). */
static void sort_round_trips(int count)
{
  int i;
  for (i = 1; i < count; ++i) {
    long value = round_trips[i];
    int j = i;
    while (j > 0 && round_trips[j - 1] > value) {
      round_trips[j] = round_trips[j - 1];
      --j;
    }
    round_trips[j] = value;
  }
}

static int round_trip(int node, int count)
{
  int dealer;
  int lost = 0;
  int i;
  long began;
  long total = 0;
  if (count > MAX_ROUND_TRIPS) count = MAX_ROUND_TRIPS;
  if (count < 1 || !need_dealer(&dealer)) return 0;
  await(node, 0L, -1, "", 32767); /* whatever came before */
  began = clock_counts();
  for (i = 0; i < count; ++i) {
    int flag = 0;
    int taken;
    long start = clock_counts();
    long give_up = clock_ticks() + 91L; /* 5 s */
    send_to_dealer(dealer, node, MSG_PRIVATE, "CD");
    while (flag != 1 && clock_ticks() < give_up) {
      check(host_change_flag(node, &flag));
      if (flag != 1) release_slice();
    }
    round_trips[i] = counts_to_us(clock_counts() - start);
    total += round_trips[i];
    queued = 0;
    check(host_read_node(node, RECORD_WAIT_TICKS, &taken));
    if (taken != 1 || !holds(queue[0].text, "You have")) ++lost;
  }
  began = counts_to_us(clock_counts() - began) / 1000L;
  /* Logged after the last one, so that no log line falls between two of them. */
  sprintf(line, "ROUNDTRIPS %d in %ld ms", count, began);
  log_line(line);
  for (i = 0; i < count; ++i) {
    sprintf(line, "RTT %d %ld", node, round_trips[i]);
    log_line(line);
  }
  sort_round_trips(count);
  sprintf(line, "ROUNDTRIPS %d p50 %ld us p99 %ld us max %ld us mean %ld us wrong or missing %d",
          count, round_trips[(count - 1) / 2], round_trips[(int)((long)(count - 1) * 99L / 100L)],
          round_trips[count - 1], total / (long)count, lost);
  log_line(line);
  return lost == 0 || fail("answers missing in the round trips");
}

static int burst(int node, int count, long lo, long hi, char *words)
{
  static char text[TEXT_FIELD];
  int dealer;
  long value = lo;
  int i;
  if (!need_dealer(&dealer)) return 0;
  for (i = 0; i < count; ++i) {
    char *from = words;
    char *to = text;
    while (*from && to < text + TEXT_FIELD - 12) {
      if (*from == '#') {
        sprintf(to, "%ld", value);
        to += strlen(to);
      } else {
        *to++ = *from;
      }
      ++from;
    }
    *to = 0;
    send_to_dealer(dealer, node, MSG_PRIVATE, text);
    value = value >= hi ? lo : value + 1;
  }
  return 1;
}

static int wait_file(char *name, long secs)
{
  static char path[80];
  long give_up = clock_ticks() + secs * 182L / 10L;
  host_path(path, name);
  while (!dos_exists(path)) {
    if (clock_ticks() > give_up) return fail("the file did not come");
    take_waiting();
  }
  return 1;
}

/* Does one script line; 0 when what it waits for did not come, -1 when it is not understood,
 * WRONG_FOR_HOST when it names a node the host does not have (said in the log). */
static int run_line(char *at)
{
  char *word = next_word(&at);
  long node;
  long secs;
  long count;
  long lo;
  long hi;
  int dealer;

  if (*word == 0 || *word == ';') return 1;
  if (upper_equal(word, "LOGON")) {
    char *name;
    char *female;
    if (!number(&at, &node)) return -1;
    name = next_word(&at);
    female = next_word(&at);
    if (*name == 0) return -1;
    if (!hosts_node(node)) return WRONG_FOR_HOST;
    check(host_log_on((int)node, name, upper_equal(female, "F")));
    remember_node((int)node, name);
    return 1;
  }
  if (upper_equal(word, "LOGOFF")) {
    if (!number(&at, &node)) return -1;
    dealer = dealer_node();
    if (dealer != 0) send_to_dealer(dealer, (int)node, MSG_LOGOFF, "");
    check(host_log_off((int)node));
    forget_node((int)node);
    return 1;
  }
  if (upper_equal(word, "SEND") || upper_equal(word, "PUBLIC")) {
    int type = upper_equal(word, "SEND") ? MSG_PRIVATE : MSG_PUBLIC;
    if (!number(&at, &node)) return -1;
    if (!need_dealer(&dealer)) return 0;
    send_to_dealer(dealer, (int)node, type, skip_blanks(at));
    return 1;
  }
  if (upper_equal(word, "DELIVER")) {
    long from;
    if (!number(&at, &node) || !number(&at, &from)) return -1;
    send_to_dealer((int)node, (int)from, MSG_PRIVATE, skip_blanks(at));
    return 1;
  }
  if (upper_equal(word, "BURST")) {
    if (!number(&at, &node) || !number(&at, &count) || !number(&at, &lo) || !number(&at, &hi))
      return -1;
    return burst((int)node, (int)count, lo, hi, skip_blanks(at));
  }
  if (upper_equal(word, "EXPECT") || upper_equal(word, "COUNT")) {
    int type = -1;
    char *rest;
    count = 1;
    if (!number(&at, &node) || !number(&at, &secs)) return -1;
    if (upper_equal(word, "COUNT") && !number(&at, &count)) return -1;
    rest = skip_blanks(at);
    if (*rest == '@') {
      ++rest;
      type = (int)strtol(rest, &rest, 10);
      rest = skip_blanks(rest);
    }
    if (await((int)node, secs, type, rest, (int)count)) return 1;
    sprintf(line, "not seen in %ld s: %s", secs, rest);
    return fail(line);
  }
  if (upper_equal(word, "WAIT")) {
    long until;
    if (!number(&at, &secs)) return -1;
    until = clock_ticks() + secs * 182L / 10L;
    while (clock_ticks() < until) take_waiting();
    return 1;
  }
  if (upper_equal(word, "WAITFILE")) {
    char *name = next_word(&at);
    if (*name == 0 || !number(&at, &secs)) return -1;
    return wait_file(name, secs);
  }
  if (upper_equal(word, "MARK")) {
    sprintf(line, "MARK %s", skip_blanks(at));
    log_line(line);
    return 1;
  }
  if (upper_equal(word, "ORDER")) {
    word = next_word(&at);
    if (upper_equal(word, "MARK")) host_mark_first = 1;
    else if (upper_equal(word, "RECORD")) host_mark_first = 0;
    else return -1;
    return 1;
  }
  if (upper_equal(word, "WRITES")) {
    word = next_word(&at);
    if (upper_equal(word, "FIELDS")) host_field_writes = 1;
    else if (upper_equal(word, "WHOLE")) host_field_writes = 0;
    else return -1;
    return 1;
  }
  if (upper_equal(word, "ROUNDTRIP")) {
    if (!number(&at, &node) || !number(&at, &count)) return -1;
    return round_trip((int)node, (int)count);
  }
  return -1;
}

/* Each command into the log as it is done; a MARK makes its own line. */
static void log_command(char *text)
{
  static char copy[300];
  static char probe[300];
  char *at;
  strncpy(copy, skip_blanks(text), sizeof copy - 1);
  copy[sizeof copy - 1] = 0;
  strcpy(probe, copy);
  at = probe;
  if (*copy == 0 || *copy == ';' || upper_equal(next_word(&at), "MARK")) return;
  log_line(copy);
}

static int load_script(char *name)
{
  int handle;
  unsigned got;
  if (dos_open(name, &handle) != 0) return 0;
  if (dos_read(handle, script, sizeof script - 1, &got) != 0) got = 0;
  dos_close(handle);
  script[got] = 0;
  return 1;
}

int main(int argc, char **argv)
{
  char *at;
  int code = EXIT_ALL_CAME;
  int handle;

  if (argc < 2 || argc > 4) {
    printf("usage: DOSPEER script [workdir [logfile]]\n");
    return EXIT_USAGE;
  }
  host_set_dir(argc > 2 ? argv[2] : "");
  host_path(log_name, argc > 3 ? argv[3] : "DOSPEER.LOG");
  if (argc > 3 && strchr(argv[3], '\\') != 0) strcpy(log_name, argv[3]);
  if (dos_create(log_name, &handle) != 0) {
    printf("cannot make the log file %s\n", log_name);
    return EXIT_USAGE;
  }
  dos_close(handle);
  if (!load_script(argv[1])) {
    sprintf(line, "ERROR cannot read the script %s", argv[1]);
    log_line(line);
    code = EXIT_USAGE;
  }
  clock_start();

  at = script;
  script_line = 0;
  while (code == EXIT_ALL_CAME && *at) {
    char *end = at;
    int done;
    while (*end && *end != '\n') ++end;
    if (*end) *end++ = 0;
    if (strchr(at, '\r') != 0) *strchr(at, '\r') = 0;
    ++script_line;
    log_command(at);
    done = run_line(at);
    if (done == WRONG_FOR_HOST) {
      code = EXIT_USAGE;
    } else if (done < 0) {
      sprintf(line, "ERROR line %d is not understood", script_line);
      log_line(line);
      code = EXIT_USAGE;
    } else if (done == 0) {
      code = EXIT_MISSING;
    }
    at = end;
  }
  sprintf(line, "END %d", code);
  log_line(line);
  return code;
}
