// MP3 decoding stream on libmpg123, played through an Allegro audio stream.
#pragma once
