/* The demo program: what `./dev demo` runs when no game is given. The boot thread starts a worker
 * with thread-local data; both talk to the kernel, and the run log shows every call. Then it draws
 * an animated scene through the GPU's command FIFO: a 720 x 480 colour surface, a sky and a
 * striped floor, a turning, breathing hexagon in rainbow colours and three triangles circling it,
 * for DEMO_FRAMES frames of 1/60 s. The gamepad plays it (the PC gamepad, the keyboard or an
 * input script): the left stick or the pad moves the hexagon, A spins it faster, the triggers
 * grow and shrink it, B turns the orbit back. It grows as the system does. */
#include <guest_tls.h>
#include <nv2a_draw.h>
#include <xapi_input.h>

#include "demo_sound.h"

GUEST_TLS_DIRECTORY(0x20);

/* Each thread's copy starts from this template. */
GUEST_TLS struct {
  ULONG greeting;
  ULONG steps;
} demo_tls = {0xD3E0D3E0ul, 0};

#define kWorkerContext ((PVOID)0xC0FFEE)

static VOID __stdcall Worker(PVOID context) {
  PVOID self = 0;
  ObReferenceObjectByHandle(NtCurrentThread(), 0, &self);
  KeQueryBasePriorityThread(self);
  for (ULONG i = 0; i < 3; ++i) TLS_VAR(ULONG, demo_tls.steps) += 1;
  /* A broken TLS copy or context ends the worker with a status the log shows. */
  if (context != kWorkerContext || TLS_VAR(ULONG, demo_tls.greeting) != 0xD3E0D3E0ul ||
      TLS_VAR(ULONG, demo_tls.steps) != 3)
    PsTerminateSystemThread(0xBAD);
}

#ifndef DEMO_FRAMES
#define DEMO_FRAMES 300u
#endif
#define PERFORMANCE_HZ_PER_MS 733333 /* KeQueryPerformanceCounter runs at 733333333 Hz */
#define WIDTH 720u
#define HEIGHT 480u
#define PITCH (WIDTH * 4u)
#define PI 3.14159265f

/* Sine for any angle: reduced to [-pi, pi], then a Taylor series (no C runtime here). */
static float Sine(float x) {
  while (x > PI) x -= 2.0f * PI;
  while (x < -PI) x += 2.0f * PI;
  float x2 = x * x;
  return x * (1.0f - x2 / 6.0f * (1.0f - x2 / 20.0f * (1.0f - x2 / 42.0f * (1.0f - x2 / 72.0f))));
}
static float Cosine(float x) {
  return Sine(x + PI / 2.0f);
}

/* A colour on the rainbow: hue in turns (0..1). */
static ULONG Rainbow(float hue) {
  float r = 0.5f + 0.5f * Cosine(2.0f * PI * hue);
  float g = 0.5f + 0.5f * Cosine(2.0f * PI * (hue - 1.0f / 3.0f));
  float b = 0.5f + 0.5f * Cosine(2.0f * PI * (hue - 2.0f / 3.0f));
  return 0xFF000000u | ((ULONG)(r * 255.0f) << 16) | ((ULONG)(g * 255.0f) << 8) |
         (ULONG)(b * 255.0f);
}

/* What the player has done to the scene so far. */
static struct {
  HANDLE pad;
  float x, y;  /* the hexagon's centre */
  float spin;  /* its extra turn */
  float grow;  /* added to its radius */
  float orbit; /* the triangles' angle */
} play = {0, 360.0f, 220.0f, 0.0f, 0.0f, 0.0f};

static void OpenPad(void) {
  if (!XapiPatched()) return; /* a core without game input leaves the scene to itself */
  if (XGetDevices(XDEVICE_TYPE_GAMEPAD) & 1) play.pad = XInputOpen(XDEVICE_TYPE_GAMEPAD, 0, 0, 0);
}

static float Clamp(float value, float low, float high) {
  return value < low ? low : value > high ? high : value;
}

/* One frame of play from the gamepad's state. */
static void Play(void) {
  XINPUT_STATE state;
  float dx = 0.0f, dy = 0.0f;
  if (play.pad == 0 || XInputGetState(play.pad, &state) != 0) {
    play.orbit += 1.3f / 60.0f;
    return;
  }
  const XINPUT_GAMEPAD* g = &state.Gamepad;
  dx = (float)g->sThumbLX / 32767.0f;
  dy = -(float)g->sThumbLY / 32767.0f; /* the stick's up is the screen's up */
  if (g->wButtons & XINPUT_GAMEPAD_DPAD_LEFT) dx = -1.0f;
  if (g->wButtons & XINPUT_GAMEPAD_DPAD_RIGHT) dx = 1.0f;
  if (g->wButtons & XINPUT_GAMEPAD_DPAD_UP) dy = -1.0f;
  if (g->wButtons & XINPUT_GAMEPAD_DPAD_DOWN) dy = 1.0f;
  play.x = Clamp(play.x + 5.0f * dx, 120.0f, 600.0f);
  play.y = Clamp(play.y + 5.0f * dy, 110.0f, 330.0f);
  play.spin += (float)g->bAnalogButtons[XINPUT_GAMEPAD_A] / 255.0f * 0.15f;
  play.grow = Clamp(play.grow + ((float)g->bAnalogButtons[XINPUT_GAMEPAD_RIGHT_TRIGGER] -
                                 (float)g->bAnalogButtons[XINPUT_GAMEPAD_LEFT_TRIGGER]) /
                                    255.0f * 2.0f,
                    -60.0f, 60.0f);
  play.orbit += (g->bAnalogButtons[XINPUT_GAMEPAD_B] > 127 ? -1.3f : 1.3f) / 60.0f;
}

static void DrawFrame(NV2A_PUSH* pb, ULONG frame) {
  float t = (float)frame / 60.0f;
  nv2a_clear(pb, 0, 0xFF101828);
  /* Sky: a quad from deep blue at the top to dusk violet below the horizon (the floor covers
   * its bottom). */
  nv2a_begin(pb, 0, NV097_QUADS);
  nv2a_vertices(pb, 0, 4);
  nv2a_vertex(pb, 0.0f, 0.0f, 0xFF081040);
  nv2a_vertex(pb, (float)WIDTH, 0.0f, 0xFF081040);
  nv2a_vertex(pb, (float)WIDTH, 340.0f, 0xFF6A3A88);
  nv2a_vertex(pb, 0.0f, 340.0f, 0xFF6A3A88);
  nv2a_end(pb, 0);
  /* Floor: a quad strip whose stripes slide towards the viewer. */
  nv2a_begin(pb, 0, 9 /* QUAD_STRIP */);
  nv2a_vertices(pb, 0, 14);
  float slide = t * 0.5f - (float)(ULONG)(t * 0.5f);
  for (ULONG i = 0; i < 7; ++i) {
    float depth = ((float)i + slide) / 6.0f;
    float y = 330.0f + 150.0f * depth * depth;
    ULONG shade = (i & 1) ? 0xFF204060u : 0xFF40A0C0u;
    nv2a_vertex(pb, 0.0f, y, shade);
    nv2a_vertex(pb, (float)WIDTH, y, shade);
  }
  nv2a_end(pb, 0);
  /* The hexagon: a fan around its centre, turning and breathing. */
  float cx = play.x, cy = play.y, radius = 110.0f + play.grow + 25.0f * Sine(t * 2.0f);
  nv2a_begin(pb, 0, NV097_TRIANGLE_FAN);
  nv2a_vertices(pb, 0, 8);
  nv2a_vertex(pb, cx, cy, 0xFFFFFFFF);
  for (ULONG i = 0; i <= 6; ++i) {
    float angle = t * 0.8f + play.spin + (float)i * PI / 3.0f;
    nv2a_vertex(pb, cx + radius * Cosine(angle), cy + radius * Sine(angle),
                Rainbow((float)i / 6.0f + t * 0.1f));
  }
  nv2a_end(pb, 0);
  /* Three triangles on an orbit around it. */
  nv2a_begin(pb, 0, NV097_TRIANGLES);
  nv2a_vertices(pb, 0, 9);
  for (ULONG k = 0; k < 3; ++k) {
    float orbit = -play.orbit + (float)k * 2.0f * PI / 3.0f;
    float ox = cx + 200.0f * Cosine(orbit), oy = cy + 90.0f * Sine(orbit);
    ULONG colour = k == 0 ? 0xFFFF5050u : k == 1 ? 0xFF50FF50u : 0xFFFFD040u;
    for (ULONG v = 0; v < 3; ++v) {
      float spin = t * 3.0f + (float)v * 2.0f * PI / 3.0f;
      nv2a_vertex(pb, ox + 28.0f * Cosine(spin), oy + 28.0f * Sine(spin), colour);
    }
  }
  nv2a_end(pb, 0);
  nv2a_flip_stall(pb, 0);
}

/* The scene; returns 0, or a number that says what failed. */
static ULONG DrawScene(void) {
  NV2A_PUSH pb;
  if (!nv2a_push_allocate(&pb, 0x10000)) return 1;
  PVOID surface = MmAllocateContiguousMemory(PITCH * HEIGHT);
  if (surface == 0) return 2;
  nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
  nv2a_start_drawing(&pb, MmGetPhysicalAddress(surface), PITCH * HEIGHT);
  nv2a_surface(&pb, 0, NV2A_COLOR_HANDLE, WIDTH, HEIGHT, PITCH);
  OpenPad();
  LONGLONG last_report = KeQueryPerformanceCounter();
  for (ULONG frame = 0; frame < DEMO_FRAMES; ++frame) {
    Play();
    DrawFrame(&pb, frame);
    if (nv2a_kick_and_rewind(&pb) != 0) return 3;
    /* The clock is read every frame, as a game times its frames; every 60 frames the run log
     * shows the scene going on and how long those frames took. */
    LONGLONG now = KeQueryPerformanceCounter();
    if ((frame + 1) % 60 == 0) {
      DbgPrint("demo: %lu frames drawn (the last 60 in %lu ms)\n", frame + 1,
               (ULONG)((now - last_report) / PERFORMANCE_HZ_PER_MS));
      last_report = now;
    }
  }
  return 0;
}

int start(void) {
  HANDLE worker = 0, worker_id = 0;
  NTSTATUS status = PsCreateSystemThreadEx(&worker, 0, 0x10000, GUEST_TLS_SIZE, &worker_id, Worker,
                                           kWorkerContext, 1, 0, 0);
  if (!NT_SUCCESS(status)) return 1;
  PVOID thread = 0;
  if (NT_SUCCESS(ObReferenceObjectByHandle(worker, 0, &thread))) {
    KeSetBasePriorityThread(thread, 1);
    ObfDereferenceObject(thread);
  }
  ULONG previous = 0;
  NtResumeThread(worker, &previous); /* it was created suspended */
  TLS_VAR(ULONG, demo_tls.steps) = 1;
  /* A start-up chime, then the animated scene. */
  if (!PlayDemoSound()) return 2;
  return (int)DrawScene();
}
