// The public header of middle.
#pragma once

int middle();
