// A public header of middle that includes a header of its PRIVATE link.
#pragma once

#include "base/base.h"
