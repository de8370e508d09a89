// The probes' shared set-up.
#pragma once
