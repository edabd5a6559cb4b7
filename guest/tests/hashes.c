/* SHA-1 and HMAC-SHA1 through the kernel's XcSHA and XcHMAC services over the published test
 * vectors (FIPS 180 and RFC 2202); prints each digest through DbgPrint for the run log. */
#include <xboxkrnl.h>

typedef struct {
  UCHAR bytes[116]; /* the console's context size */
} SHA_CONTEXT;

/* Counts the bytes before the terminating zero, so the terminator is never hashed. */
static ULONG Length(const char* text) {
  ULONG n = 0;
  while (text[n]) ++n;
  return n;
}

static void PrintDigest(const char* name, const UCHAR* digest) {
  DbgPrint("%s %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x",
           name, digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6],
           digest[7], digest[8], digest[9], digest[10], digest[11], digest[12], digest[13],
           digest[14], digest[15], digest[16], digest[17], digest[18], digest[19]);
}

/* Runs one init, update, final sequence on a context of its own, so no state carries over between
   vectors. */
static void Sha(const char* name, const char* text, ULONG repeat) {
  SHA_CONTEXT context;
  UCHAR digest[20];
  XcSHAInit(context.bytes);
  /* The message is the text repeated: 40 letters times 25000 updates make the million-byte vector,
     which also tests input split across calls. */
  for (ULONG i = 0; i < repeat; ++i) XcSHAUpdate(context.bytes, (const UCHAR*)text, Length(text));
  XcSHAFinal(context.bytes, digest);
  PrintDigest(name, digest);
}

/* Sized for the longest key used, 80 bytes; shorter keys fill and pass only the first 20. */
static UCHAR g_key[80];
static UCHAR g_data[50];

int start(void) {
  Sha("sha1-abc", "abc", 1);
  Sha("sha1-448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1);
  Sha("sha1-million", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 25000);
  Sha("sha1-empty", "", 1);

  UCHAR digest[20];
  for (int i = 0; i < 20; ++i) g_key[i] = 0x0B;
  XcHMAC(g_key, 20, (const UCHAR*)"Hi There", 8, 0, 0, digest);
  PrintDigest("hmac-1", digest);
  /* The message goes in as two pieces, 16 + 12 bytes, which must hash as one 28-byte string. */
  XcHMAC((const UCHAR*)"Jefe", 4, (const UCHAR*)"what do ya want ", 16,
         (const UCHAR*)"for nothing?", 12, digest);
  PrintDigest("hmac-2", digest);
  for (int i = 0; i < 20; ++i) g_key[i] = 0xAA;
  for (int i = 0; i < 50; ++i) g_data[i] = 0xDD;
  XcHMAC(g_key, 20, g_data, 50, 0, 0, digest);
  PrintDigest("hmac-3", digest);
  /* 80 bytes exceed SHA-1's 64-byte block, so HMAC must first hash the key down to 20 bytes. */
  for (int i = 0; i < 80; ++i) g_key[i] = 0xAA;
  const char* big = "Test Using Larger Than Block-Size Key - Hash Key First";
  XcHMAC(g_key, 80, (const UCHAR*)big, Length(big), 0, 0, digest);
  PrintDigest("hmac-6", digest);
  const char* both = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
  /* Splits the 73 bytes into 20 and 53. */
  XcHMAC(g_key, 80, (const UCHAR*)both, 20, (const UCHAR*)both + 20, Length(both) - 20, digest);
  PrintDigest("hmac-7", digest);
  /* Missing buffers are ignored rather than followed. */
  XcSHAInit(0);
  /* Null pointers with nonzero lengths; the digest is not printed, so passing means reaching the
     return. */
  XcHMAC(0, 20, 0, 8, 0, 0, digest);
  return 0;
}
