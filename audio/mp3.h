// MP3 background music streamed from a file in 32768-byte blocks.
#pragma once
