// The public header of top.
#pragma once

#include "middle/middle.h"

int top();
