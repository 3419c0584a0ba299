/* hello_c: the hello door through the kit's C interface. */
#include <stdio.h>
#include <vududa/vududa.h>

int main(int argc, char** argv) {
  char name[31];
  char line[80];
  if (vududa_start(argc, argv, "hello-c", "1.0") != 0) return 1;
  vududa_clear_screen();
  vududa_set_color(14);
  vududa_caller_name(name, (int)sizeof name);
  /* The caller's name is caller's text: written plain, never through vududa_write. */
  snprintf(line, sizeof line, "Hello, %s!", name);
  vududa_write_plain_line(line);
  vududa_set_color(7);
  snprintf(line, sizeof line, "You have %d minutes left on node %ld.", vududa_time_left(),
           vududa_node());
  vududa_write_plain_line(line);
  vududa_write("|11Press any key...|07");
  vududa_get_key();
  vududa_new_line();
  vududa_exit(0);
}
