# Paired-single and quantized load/store code, and a run of register save/restore
# thunks in the console compiler's style: entry n stores (or loads) r<n> at
# r11 - 4 * (32 - n), falls through to the next register, and the run ends in blr.
        .text

# float ps_dot2(const float* a, const float* b): a[0]*b[0] + a[1]*b[1]
        .globl  ps_dot2
        .type   ps_dot2, @function
ps_dot2:
        li      5, 0
        mtspr   912, 5                  # GQR0: plain single-precision pairs
        psq_l   0, 0(3), 0, 0
        psq_l   2, 0(4), 0, 0
        ps_mul  3, 0, 2
        ps_sum0 1, 3, 3, 3
        blr
        .size   ps_dot2, . - ps_dot2

# void ps_scale_pairs(float* values, int pairs, float factor)
        .globl  ps_scale_pairs
        .type   ps_scale_pairs, @function
ps_scale_pairs:
        cmpwi   4, 0
        blelr
        mtctr   4
        ps_merge00 2, 1, 1
        ps_sub  5, 5, 5                 # zero pair
        addi    3, 3, -8
.Lscale:
        psq_lu  0, 8(3), 0, 0
        ps_madd 0, 0, 2, 5
        ps_merge10 6, 0, 0
        ps_merge10 0, 6, 6
        ps_add  0, 0, 5
        psq_st  0, 0(3), 0, 0
        bdnz    .Lscale
        blr
        .size   ps_scale_pairs, . - ps_scale_pairs

# float ps_bytes_sum(const unsigned char* bytes): bytes[0]/4 + bytes[1]/4 through a
# quantized load (GQR2: unsigned 8-bit, scale 2), round-tripped through a signed
# 16-bit quantized store and load (GQR3: scale 5).
        .globl  ps_bytes_sum
        .type   ps_bytes_sum, @function
ps_bytes_sum:
        lis     5, 0x0204
        ori     5, 5, 0x0507
        mtspr   914, 5
        lis     5, 0x0507
        ori     5, 5, 0x0507
        mtspr   915, 5
        psq_l   0, 0(3), 0, 2
        stwu    1, -16(1)
        psq_st  0, 8(1), 0, 2
        psq_l   3, 8(1), 0, 3
        ps_neg  4, 3
        ps_abs  4, 4
        ps_sum1 2, 4, 4, 4
        fmr     1, 2
        addi    1, 1, 16
        blr
        .size   ps_bytes_sum, . - ps_bytes_sum

# int sum_with_thunks(int a, int b): spreads work over r20..r31, saved and restored
# through the thunks.
        .globl  sum_with_thunks
        .type   sum_with_thunks, @function
sum_with_thunks:
        stwu    1, -96(1)
        mflr    0
        stw     0, 100(1)
        addi    11, 1, 96
        bl      _save_gpr_20
        mr      20, 3
        mr      21, 4
        add     22, 20, 21
        mullw   23, 22, 21
        subf    24, 20, 23
        slwi    25, 24, 2
        xor     26, 25, 22
        addi    27, 26, 17
        or      28, 27, 20
        srawi   29, 28, 1
        add     30, 29, 21
        add     31, 30, 28
        mr      3, 20
        bl      nested_thunk_user
        add     3, 3, 31
        addi    11, 1, 96
        bl      _rest_gpr_20
        lwz     0, 100(1)
        mtlr    0
        addi    1, 1, 96
        blr
        .size   sum_with_thunks, . - sum_with_thunks

# int nested_thunk_user(int a): saves the whole run from r14.
        .globl  nested_thunk_user
        .type   nested_thunk_user, @function
nested_thunk_user:
        stwu    1, -80(1)
        mflr    0
        stw     0, 84(1)
        addi    11, 1, 80
        bl      _save_gpr_14
        addi    14, 3, 1
        add     31, 14, 14
        add     3, 31, 14
        addi    11, 1, 80
        bl      _rest_gpr_14
        lwz     0, 84(1)
        mtlr    0
        addi    1, 1, 80
        blr
        .size   nested_thunk_user, . - nested_thunk_user


        .globl  _save_gpr_14
        .type   _save_gpr_14, @function
_save_gpr_14:
        stw     14, -72(11)
        .globl  _save_gpr_15
        .type   _save_gpr_15, @function
_save_gpr_15:
        stw     15, -68(11)
        .globl  _save_gpr_16
        .type   _save_gpr_16, @function
_save_gpr_16:
        stw     16, -64(11)
        .globl  _save_gpr_17
        .type   _save_gpr_17, @function
_save_gpr_17:
        stw     17, -60(11)
        .globl  _save_gpr_18
        .type   _save_gpr_18, @function
_save_gpr_18:
        stw     18, -56(11)
        .globl  _save_gpr_19
        .type   _save_gpr_19, @function
_save_gpr_19:
        stw     19, -52(11)
        .globl  _save_gpr_20
        .type   _save_gpr_20, @function
_save_gpr_20:
        stw     20, -48(11)
        .globl  _save_gpr_21
        .type   _save_gpr_21, @function
_save_gpr_21:
        stw     21, -44(11)
        .globl  _save_gpr_22
        .type   _save_gpr_22, @function
_save_gpr_22:
        stw     22, -40(11)
        .globl  _save_gpr_23
        .type   _save_gpr_23, @function
_save_gpr_23:
        stw     23, -36(11)
        .globl  _save_gpr_24
        .type   _save_gpr_24, @function
_save_gpr_24:
        stw     24, -32(11)
        .globl  _save_gpr_25
        .type   _save_gpr_25, @function
_save_gpr_25:
        stw     25, -28(11)
        .globl  _save_gpr_26
        .type   _save_gpr_26, @function
_save_gpr_26:
        stw     26, -24(11)
        .globl  _save_gpr_27
        .type   _save_gpr_27, @function
_save_gpr_27:
        stw     27, -20(11)
        .globl  _save_gpr_28
        .type   _save_gpr_28, @function
_save_gpr_28:
        stw     28, -16(11)
        .globl  _save_gpr_29
        .type   _save_gpr_29, @function
_save_gpr_29:
        stw     29, -12(11)
        .globl  _save_gpr_30
        .type   _save_gpr_30, @function
_save_gpr_30:
        stw     30, -8(11)
        .globl  _save_gpr_31
        .type   _save_gpr_31, @function
_save_gpr_31:
        stw     31, -4(11)
        blr

        .globl  _rest_gpr_14
        .type   _rest_gpr_14, @function
_rest_gpr_14:
        lwz     14, -72(11)
        .globl  _rest_gpr_15
        .type   _rest_gpr_15, @function
_rest_gpr_15:
        lwz     15, -68(11)
        .globl  _rest_gpr_16
        .type   _rest_gpr_16, @function
_rest_gpr_16:
        lwz     16, -64(11)
        .globl  _rest_gpr_17
        .type   _rest_gpr_17, @function
_rest_gpr_17:
        lwz     17, -60(11)
        .globl  _rest_gpr_18
        .type   _rest_gpr_18, @function
_rest_gpr_18:
        lwz     18, -56(11)
        .globl  _rest_gpr_19
        .type   _rest_gpr_19, @function
_rest_gpr_19:
        lwz     19, -52(11)
        .globl  _rest_gpr_20
        .type   _rest_gpr_20, @function
_rest_gpr_20:
        lwz     20, -48(11)
        .globl  _rest_gpr_21
        .type   _rest_gpr_21, @function
_rest_gpr_21:
        lwz     21, -44(11)
        .globl  _rest_gpr_22
        .type   _rest_gpr_22, @function
_rest_gpr_22:
        lwz     22, -40(11)
        .globl  _rest_gpr_23
        .type   _rest_gpr_23, @function
_rest_gpr_23:
        lwz     23, -36(11)
        .globl  _rest_gpr_24
        .type   _rest_gpr_24, @function
_rest_gpr_24:
        lwz     24, -32(11)
        .globl  _rest_gpr_25
        .type   _rest_gpr_25, @function
_rest_gpr_25:
        lwz     25, -28(11)
        .globl  _rest_gpr_26
        .type   _rest_gpr_26, @function
_rest_gpr_26:
        lwz     26, -24(11)
        .globl  _rest_gpr_27
        .type   _rest_gpr_27, @function
_rest_gpr_27:
        lwz     27, -20(11)
        .globl  _rest_gpr_28
        .type   _rest_gpr_28, @function
_rest_gpr_28:
        lwz     28, -16(11)
        .globl  _rest_gpr_29
        .type   _rest_gpr_29, @function
_rest_gpr_29:
        lwz     29, -12(11)
        .globl  _rest_gpr_30
        .type   _rest_gpr_30, @function
_rest_gpr_30:
        lwz     30, -8(11)
        .globl  _rest_gpr_31
        .type   _rest_gpr_31, @function
_rest_gpr_31:
        lwz     31, -4(11)
        blr

        .section .note.GNU-stack, "", @progbits
