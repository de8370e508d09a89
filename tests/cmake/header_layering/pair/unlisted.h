// A header that no library lists, in a folder of two libraries.
#pragma once
