/* The shape of glibc's _init calling the undefined weak __gmon_start__: a call guarded by
 * the hook's address, which the static link resolves to no code (the branch lands on the
 * 64 MiB boundary below the program, where no section lies), and which never runs. The
 * translation must not walk that address as a function; the program returns the loop's
 * sum, 10. */
extern void missing_hook(int) __attribute__((weak));

volatile int counter;

int main(void) {
    if (missing_hook) missing_hook(3);
    for (int i = 0; i < 5; ++i) counter += i;
    return counter;
}
