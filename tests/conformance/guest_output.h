/* Output of the differential suite's guest programs: hexadecimal words gathered in a
 * buffer and written to standard output by the Linux write system call, so the programs
 * need no C library and run alike under qemu-ppc and translated. */
#ifndef CONFORMANCE_GUEST_OUTPUT_H
#define CONFORMANCE_GUEST_OUTPUT_H
typedef unsigned int u32;
typedef unsigned long long u64;
#define UNUSED __attribute__((unused))

static char out_buffer[8192];
static u32 out_length;

static void flush_output(void) {
    register u32 r0 __asm__("r0") = 4;
    register u32 r3 __asm__("r3") = 1;
    register const char* r4 __asm__("r4") = out_buffer;
    register u32 r5 __asm__("r5") = out_length;
    __asm__ volatile("sc" : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5)
                     : : "memory", "cr0", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "xer");
    out_length = 0;
}
static void put_char(char c) {
    if (out_length == sizeof out_buffer) flush_output();
    out_buffer[out_length++] = c;
}
static void put_text(const char* text) {
    while (*text) put_char(*text++);
}
static void put_hex(u32 value, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) put_char(kDigits[(value >> shift) & 15]);
}
static void put_word(u32 value) { put_char(' '); put_hex(value, 8); }
UNUSED static void put_double(u64 bits) { put_char(' '); put_hex((u32)(bits >> 32), 8); put_hex((u32)bits, 8); }
static void put_separator(void) { put_text(" :"); }
static void put_end(void) { put_char('\n'); }
UNUSED static u64 bits_of(double d) { union { double d; u64 u; } v; v.d = d; return v.u; }
UNUSED static double double_of(u64 u) { union { double d; u64 u; } v; v.u = u; return v.d; }

#endif
