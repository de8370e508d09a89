// A header-only public header of base, named for no source.
#pragma once
