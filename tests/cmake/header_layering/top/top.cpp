/*
 * Returns what middle() gives, which is declared through the include in top.h.
 */
#include "top/top.h"

int top() {
    return middle();
}
