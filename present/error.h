// The toolkit's error line now lives in base/error.h; this header stays so that programs that
// include <nuvolagl/present/error.h> keep building.
#pragma once

#include <nuvolagl/base/error.h>
