/* vx_x87.h: the x87 control word, stored and loaded, for the programs that
 * check what x_fastfpu does to it (the unit tests, the Wine tests, the fuzz
 * target) and put it back afterwards.
 *
 * Loading clears pending exceptions first (fnclex), so that a word with
 * fewer masks does not raise one that an earlier operation left.  Plain C.
 */
#ifndef VX_X87_H
#define VX_X87_H

static inline unsigned short vx_controlword(void) {
    unsigned short word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

static inline void vx_loadcontrolword(unsigned short word) {
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(word));
}

#endif
