"""The XBE layout, in one place for every Python tool and test: header, section header, TLS
directory and certificate offsets, the published XOR keys, and a small reader of packed XBEs."""
import struct

MAGIC = b"XBEH"
BASE = 0x10000
IMAGE_HEADER_SIZE = 0x178
SECTION_HEADER_SIZE = 56
CERTIFICATE_SIZE = 0x1D0
TLS_DIRECTORY_SIZE = 24

# Image header fields: file offsets of 32-bit little-endian values.
BASE_ADDRESS = 0x104
HEADERS_SIZE = 0x108
IMAGE_SIZE = 0x10C
IMAGE_HEADER_SIZE_FIELD = 0x110
TIME_DATE = 0x114
CERTIFICATE_ADDRESS = 0x118
SECTION_COUNT = 0x11C
SECTION_HEADERS_ADDRESS = 0x120
INIT_FLAGS = 0x124
ENTRY_POINT = 0x128  # XOR-encoded
TLS_ADDRESS = 0x12C
STACK_SIZE = 0x130
PE_HEAP_RESERVE = 0x134
PE_HEAP_COMMIT = 0x138
PE_BASE_ADDRESS = 0x13C
PE_SIZE_OF_IMAGE = 0x140
PE_CHECKSUM = 0x144
PE_TIME_DATE = 0x148
DEBUG_PATH_ADDRESS = 0x14C
DEBUG_FILE_NAME_ADDRESS = 0x150
DEBUG_WIDE_FILE_NAME_ADDRESS = 0x154
KERNEL_THUNK = 0x158  # XOR-encoded

# Section header: flags, virtual address, virtual size, raw address, raw size, name address,
# reference count, head and tail shared page reference count addresses (then the digest).
SECTION_FORMAT = "<IIIIIIIII"
SECTION_WRITABLE = 1 << 0
SECTION_PRELOAD = 1 << 1
SECTION_EXECUTABLE = 1 << 2

# TLS directory: data start, data end, index address, callbacks address, zero fill, characteristics.
TLS_FORMAT = "<IIIIII"
TLS_INDEX_ADDRESS = 8

# Certificate fields: offsets from the certificate's start.
CERT_SIZE = 0x000
CERT_TIME_DATE = 0x004
CERT_TITLE_ID = 0x008
CERT_TITLE_NAME = 0x00C
CERT_TITLE_NAME_CHARS = 40
CERT_ALLOWED_MEDIA = 0x09C
CERT_GAME_REGION = 0x0A0

# The XBE format's published keys: (entry point, kernel thunk).
RETAIL_KEYS = (0xA8FC57AB, 0x5B6D40B6)
DEBUG_KEYS = (0x94859D4B, 0xEFB1F152)


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


class Xbe:
    """A packed XBE read back from its bytes; patch() changes a word at a file offset."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.base = self.u32(BASE_ADDRESS)
        self.headers_size = self.u32(HEADERS_SIZE)
        self.image_size = self.u32(IMAGE_SIZE)
        self.sections = []
        table = self.u32(SECTION_HEADERS_ADDRESS) - self.base
        for i in range(self.u32(SECTION_COUNT)):
            flags, va, vsize, raw, rsize, name = struct.unpack_from(
                "<6I", self.data, table + SECTION_HEADER_SIZE * i)
            name_at = name - self.base
            end = self.data.index(b"\0", name_at)
            self.sections.append({"flags": flags, "va": va, "vsize": vsize, "raw": raw,
                                  "rsize": rsize, "name": self.data[name_at:end].decode("latin-1"),
                                  "header": table + SECTION_HEADER_SIZE * i})

    @classmethod
    def read(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.data)

    def u32(self, offset):
        return u32(self.data, offset)

    def patch(self, offset, value):
        struct.pack_into("<I", self.data, offset, value)

    def offset_of(self, address, length=4):
        """File offset of guest bytes, from the headers or a section's raw data, else None."""
        if self.base <= address and address - self.base + length <= self.headers_size:
            return address - self.base
        for s in self.sections:
            if s["va"] <= address and address - s["va"] + length <= min(s["rsize"], s["vsize"]):
                return s["raw"] + address - s["va"]
        return None

    def decode(self, keys=RETAIL_KEYS):
        """Entry point and kernel thunk address decoded with one key pair."""
        return self.u32(ENTRY_POINT) ^ keys[0], self.u32(KERNEL_THUNK) ^ keys[1]

    def tls_fields(self):
        """The six TLS directory fields, or None without a directory."""
        address = self.u32(TLS_ADDRESS)
        if address == 0:
            return None
        return struct.unpack_from(TLS_FORMAT, self.data, self.offset_of(address,
                                                                       TLS_DIRECTORY_SIZE))
