/* main is a leaf that the translator inlines into the start-up code, so the exit system
 * call follows the flush of r0 and r3 within one translated function: the exit status
 * must be main's, under qemu-ppc and translated alike. */
#ifndef EXIT_STATUS
#define EXIT_STATUS 7
#endif
int main(void) { return EXIT_STATUS; }
