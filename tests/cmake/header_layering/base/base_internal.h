// A header internal to base.
#pragma once

inline int baseInside() {
    return 1;
}
