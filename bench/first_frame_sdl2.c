/* The demo's scene as an SDL2 program shows it with SDL2's OpenGL renderer: the sky and the
 * cloud (colour-keyed) read from BMP files, the cloud turning a degree a frame, frame after frame
 * as fast as it goes until it is ended (at most FRAMES). Prints "first frame" once the first is
 * presented. bench_first_frame starts it: first_frame_sdl2 SKY.bmp CLOUD.bmp */
#include <SDL.h>

#include <stdio.h>

enum { FRAMES = 3000 };

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: first_frame_sdl2 SKY.bmp CLOUD.bmp\n");
        return 2;
    }
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "first_frame_sdl2: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window *window = SDL_CreateWindow("first_frame_sdl2", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640,
                                          480, 0);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : NULL;
    SDL_Surface *sky = SDL_LoadBMP(argv[1]), *cloud = SDL_LoadBMP(argv[2]);
    if (!renderer || !sky || !cloud) {
        fprintf(stderr, "first_frame_sdl2: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetColorKey(cloud, SDL_TRUE, SDL_MapRGB(cloud->format, 255, 0, 255));
    SDL_Texture *sky_texture = SDL_CreateTextureFromSurface(renderer, sky);
    SDL_Texture *cloud_texture = SDL_CreateTextureFromSurface(renderer, cloud);
    SDL_Rect place = {155, 187, cloud->w, cloud->h};
    for (int frame = 0; frame < FRAMES; frame++) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT) frame = FRAMES;
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, sky_texture, NULL, NULL);
        SDL_RenderCopyEx(renderer, cloud_texture, NULL, &place, 10.0 + frame, NULL, SDL_FLIP_NONE);
        SDL_RenderPresent(renderer);
        if (frame == 0) {
            printf("first frame\n");
            fflush(stdout);
        }
    }
    SDL_Quit();
    return 0;
}
