/*
 * Passes the call on to base() and returns its value unchanged.
 */
#include "middle/middle.h"

#include "base/base.h"

int middle() {
    return base();
}
