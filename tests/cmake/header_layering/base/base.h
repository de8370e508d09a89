// The public header of base.
#pragma once

int base();
