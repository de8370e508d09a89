/*
 * Forwards base() to the inline baseInside(), so it returns 1.
 */
#include "base/base.h"

#include "base/base_internal.h"
#include "base/loose.h"

int base() {
    return baseInside();
}
