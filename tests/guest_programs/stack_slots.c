/* Calls the f31-keeping functions of stack_slots_ps.s with f31 in use by their caller and
 * prints what they return, so a translation that loses f31 prints other lines. */
#include "guest_output.h"

double keep_f31(double a, double b);
double keep_f31_paired(double a, double b);
double scale_after_call(double a, double b);
double call_with_f31(double (*f)(double, double), double a, double b, double kept);

int main(void) {
    static const double inputs[][3] = {{1.5, 2.25, 10.0}, {-3.0, 0.125, 1e10}, {7.0, -7.0, -0.5}};
    for (unsigned i = 0; i < sizeof inputs / sizeof inputs[0]; ++i) {
        const double* in = inputs[i];
        put_text("f31");
        put_word(i);
        put_double(bits_of(call_with_f31(keep_f31, in[0], in[1], in[2])));
        put_double(bits_of(call_with_f31(keep_f31_paired, in[0], in[1], in[2])));
        put_double(bits_of(call_with_f31(scale_after_call, in[0], in[1], in[2])));
        put_separator();
        put_double(bits_of(scale_after_call(in[0], in[1])));
        put_end();
    }
    flush_output();
    return 0;
}
