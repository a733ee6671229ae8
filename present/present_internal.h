// The presentation's internal routines, for the toolkit's own modules and the tests. Not installed.
#pragma once

namespace presentation {

// Clears the OpenGL colour and depth buffers once: doppiobuffering's mode-1 wait unit.
void clear_gl_frame(void);

}  // namespace presentation
