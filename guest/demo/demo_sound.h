/* The demo's short chime through the APU. */
#ifndef ORV_DEMO_SOUND_H
#define ORV_DEMO_SOUND_H

/* Plays it and waits for it to end; 0 when the APU could not be set up or it never ended. */
int PlayDemoSound(void);

#endif
