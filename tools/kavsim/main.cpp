#include <cstdio>

int main() {
  std::puts("usage: kavsim init DIR --nodes N");
  return 2;
}
