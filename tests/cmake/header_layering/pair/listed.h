// A header of first, which lists it: its folder has two libraries.
#pragma once
