#ifndef CELLUVIA_OFX_KEYSYMS_H
#define CELLUVIA_OFX_KEYSYMS_H
/* The few key symbols our interacts look at (values as in the standard, the X11 key symbols). */

#define kOfxKey_Unknown 0x0
#define kOfxKey_BackSpace 0xff08
#define kOfxKey_Tab 0xff09
#define kOfxKey_Return 0xff0d
#define kOfxKey_Escape 0xff1b
#define kOfxKey_Delete 0xffff
#define kOfxKey_Left 0xff51
#define kOfxKey_Up 0xff52
#define kOfxKey_Right 0xff53
#define kOfxKey_Down 0xff54
#define kOfxKey_Shift_L 0xffe1
#define kOfxKey_Shift_R 0xffe2
#define kOfxKey_Control_L 0xffe3
#define kOfxKey_Control_R 0xffe4
#define kOfxKey_space 0x020

#endif
