/* libtesmor: tells which archiver, installer or compressor produced a file, from a
   compiled-in database of byte signatures; also the converter that cuts an archive out of
   a self-extractor and the byte-entropy measure. C99, usable from C and C++.

   Conventions of every function here:
   - Results are 0 (TESMOR_OK) on success or a negative TESMOR_E_* code; tesmor_strerror()
     words a code. Nothing is printed and no error is kept anywhere but in the result.
   - Texts handed out (type names, credits, MIME types, error texts) are static: they live
     as long as the library is loaded and are never freed by the caller.
   - Every function is reentrant and may be called from any number of threads at once; the
     library keeps no mutable global state (not one static buffer). Identification allocates
     nothing; the entropy measure and signature sets allocate from the heap.
   - No C++ exception leaves the library: memory that cannot be had gives TESMOR_E_NOMEM, any
     other fault inside gives TESMOR_E_INTERNAL. Callbacks you pass must not throw either.
   - Calls that take a number of threads start at most that many (0: one per processor); a
     thread the system refuses to start is no error, its share of the work runs on the
     calling thread instead, with the same answer.
   - Paths are NUL-terminated UTF-8 on every system (Windows included, where they are
     converted to UTF-16 for the system). When a path function fails with TESMOR_E_OPEN or
     TESMOR_E_READ on a POSIX system, errno holds the system's reason.

   Records that grow: every record the library fills (tesmor_match, tesmor_row,
   tesmor_entropy, tesmor_carve_hit) and the options records the caller fills begin with
   `size`, which the caller sets to sizeof the record as its header declares it:

       tesmor_match m = {.size = sizeof m};        C
       tesmor_match m{};  m.size = sizeof m;       C++

   Later versions add fields only at the end of a record. The library fills the fields that
   fit in `size` bytes and leaves any it does not know as the caller set them (so zero the
   record, as above, and a field added after the library you run reads 0); it reads only the
   options that fit, taking those past `size` as 0. A size below the first version's (the
   fields declared here up to the one marked "first version") gives TESMOR_E_INVALID.

   Stack: tesmor_identify_* without a work buffer keep identification's 204800-byte work
   buffer on the calling thread's stack, and with a detail about 120 KiB more (use a stack of
   512 KiB or more); given a work buffer
   (tesmor_options.work) they use under 4 KiB of stack. tesmor_carve_search reads 102400-byte
   blocks on the stack of the calling thread and of each thread it starts (under 104 KiB
   each); tesmor_carve_copy uses under 136 KiB; every other call under 16 KiB.

   Versions: the shared library's name (libtesmor.so.0) changes only when a program built
   against an earlier header of the same name would break; docs/library.md states the rules. */
#ifndef TESMOR_TESMOR_H
#define TESMOR_TESMOR_H

#include <stddef.h>
#include <stdint.h>

#include "tesmor_errors.h"

/* The version, "MAJOR.MINOR": the one place it is written, which the build reads too. */
#define TESMOR_VERSION_STRING "0.12"
#define TESMOR_VERSION_MAJOR 0
#define TESMOR_VERSION_MINOR 12
/* MAJOR * 10000 + MINOR * 100: compare at build time, and with tesmor_version_number() at run time. */
#define TESMOR_VERSION_NUMBER (TESMOR_VERSION_MAJOR * 10000 + TESMOR_VERSION_MINOR * 100)

/* On Windows the DLL's exports are listed in its .def file, so callers link its import
   library or the static library with the same declarations. */
#if defined(_WIN32)
#define TESMOR_API
#elif defined(__GNUC__)
#define TESMOR_API __attribute__((visibility("default")))
#else
#define TESMOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A short English text for a result code ("cannot open", ...); "unknown error" for others. */
TESMOR_API const char *tesmor_strerror(int code);

/* The library's version, "0.12" or later: TESMOR_VERSION_STRING of the build that made it. */
TESMOR_API const char *tesmor_version(void);

/* TESMOR_VERSION_NUMBER of the library that is loaded. */
TESMOR_API int tesmor_version_number(void);

/* ---- Identification ---------------------------------------------------------------- */

/* The table a match came from. */
enum {
    TESMOR_TABLE_NONE = 0,   /* nothing matched: the unknown result */
    TESMOR_TABLE_SFX = 1,    /* self-extractor data inside an executable's first 204800 bytes */
    TESMOR_TABLE_HEADER = 2, /* the file's first 265 bytes */
    TESMOR_TABLE_TAIL = 3    /* the file's last 6 bytes */
};

/* Flags of the identify calls (tesmor_options.flags). */
enum {
    TESMOR_FORCE_SFX = 1, /* search any file of more than 512 bytes for SFX data, not only executables */
    /* When the SFX search of an executable finds nothing in its first 204800 bytes, look where
       a self-extractor's data really is: the start of the PE overlay (its first 64 KiB), or,
       when the file has no overlay, the rest of the file. Reads more than the ranges below. */
    TESMOR_DEEP = 2
};

/* How well the file's own structure confirms an answer (tesmor_match.confidence), and the
   least an answer must have to be given (tesmor_options.min_confidence). docs/guide.md lists
   what is checked for each format and the level it can reach. */
enum {
    TESMOR_CONFIDENCE_NONE = 0,   /* the unknown result: there is nothing to confirm */
    TESMOR_CONFIDENCE_LOW = 1,    /* the signature's bytes alone (a format with nothing checkable stays here) */
    TESMOR_CONFIDENCE_MEDIUM = 2, /* and header fields every valid file of the format has (versions, methods,
                                     reserved bits, sizes within the file): 16 bits or more beyond the signature */
    TESMOR_CONFIDENCE_HIGH = 3    /* the format's own CRC or checksum passes where the signature stands, or two
                                     independent structures of the file agree: random bytes pass with odds of
                                     2^-32 or less */
};

/* The names every front end gives a level and a table ("none", "low", "medium", "high";
   "none", "sfx", "header", "tail"), as --json writes them; null for a value not listed above. */
TESMOR_API const char *tesmor_confidence_name(int level);
TESMOR_API const char *tesmor_table_name(int table);

/* The answer for one file. */
typedef struct tesmor_match {
    size_t size;           /* set by the caller: sizeof(tesmor_match) */
    const char *type;      /* "-- unknown --" when no row matched */
    const char *extension; /* the extension such files really carry; "" when unknown */
    const char *credit;    /* author or rights holder of the format; "" when unknown */
    const char *mime;      /* registered MIME type; "application/octet-stream" when there is none or unknown */
    int table;             /* TESMOR_TABLE_* */
    int row;               /* 1-based row within that table, 0 when unknown */
    uint64_t offset;       /* file offset of the matched signature, 0 when unknown; first version */
    /* TESMOR_CONFIDENCE_*: for a self-extractor, that of the archive header at offset. Only a
       record with room for this field (or options with a min_confidence) has the answer
       confirmed, which reads more than identification (see tesmor_identify_reader); a library
       older than the field leaves it as the caller set it, 0 in a zeroed record. */
    int confidence;
} tesmor_match;

/* Reads up to len bytes at offset into buf. Returns the bytes read, fewer than len only at
   the end of the data, or -1 on a read error. */
typedef long long (*tesmor_read_fn)(void *ctx, uint64_t offset, void *buf, size_t len);

/* Rows loaded from signature files: see "Signature tables of your own" below. */
typedef struct tesmor_signatures tesmor_signatures;

/* What built a file, read from its structure: see "What built a file" below. */
typedef struct tesmor_detail tesmor_detail;

/* How to identify; a null options pointer means every field 0. */
typedef struct tesmor_options {
    size_t size;                          /* set by the caller: sizeof(tesmor_options) */
    unsigned flags;                       /* TESMOR_FORCE_SFX, TESMOR_DEEP */
    const tesmor_signatures *extra;       /* rows of your own, or null */
    /* A work buffer of work_size bytes, at least tesmor_work_size(options), of any alignment,
       used by one call at a time; null: the call keeps its own on the stack. */
    void *work;
    size_t work_size;                     /* first version */
    /* TESMOR_CONFIDENCE_*: an answer confirmed less is given as the unknown result, exactly;
       0 (or LOW): every answer. Above HIGH or negative: TESMOR_E_INVALID. */
    int min_confidence;
    /* Not null: the identify calls also read the file's structure to tell which installer,
       packer or package format built it, into *detail (whose size the caller sets), and read
       what that takes besides the ranges identification needs. Null: nothing more is read. */
    tesmor_detail *detail;
} tesmor_options;

/* Bytes of work buffer the identify calls need with these options (null: the defaults):
   204800, and about 120 KiB more with a detail; more later only for options added later. */
TESMOR_API size_t tesmor_work_size(const tesmor_options *options);

/* What identification may ask for of a file's two ends, whatever its size: the first
   TESMOR_STREAM_HEAD bytes, and the last TESMOR_STREAM_TAIL (as far back as a tail row of
   one's own may look). A stream read once keeps these to be identified as a whole file. */
enum { TESMOR_STREAM_HEAD = 204800, TESMOR_STREAM_TAIL = 65536 };

/* Generations of the identify calls. The first, tesmor_identify_path, _buffer and _reader
   (0.1), take flags alone; the second, the _with calls (0.5), add rows of one's own; the
   third, the _ex calls, take an options record that grows, and supersede both: new options
   (a least confidence, a detail, a work buffer) come to the _ex calls only. The earlier
   generations stay, answer as before and are kept working; each is the _ex call with options
   {sizeof, flags} ({sizeof, flags, extra}), as stated at each. */

/* Superseded by tesmor_identify_path_ex. Identifies the file at path. TESMOR_E_OPEN, TESMOR_E_IS_DIRECTORY, TESMOR_E_NOT_REGULAR
   or TESMOR_E_READ when it cannot be read; out is then left as it was. An unknown type is
   success, with out->table == TESMOR_TABLE_NONE. */
TESMOR_API int tesmor_identify_path(const char *path, unsigned flags, tesmor_match *out);

/* Superseded by tesmor_identify_buffer_ex. Identifies len bytes in memory, taken as a whole file. */
TESMOR_API int tesmor_identify_buffer(const void *data, size_t len, unsigned flags, tesmor_match *out);

/* Superseded by tesmor_identify_reader_ex. Identifies a file of size bytes that read() fetches
   by ranges, e.g. from object storage.
   Only what the answer needs is asked for: for a file of more than 512 bytes that begins
   with "MZ" (or any such file with TESMOR_FORCE_SFX), bytes [0, 265) and then
   [265, min(size, 204800)); for any other file, [0, min(size, 265)) and, when no header row
   matched and size >= 6, [size - 6, size). Confirming the answer (tesmor_match.confidence)
   then asks for at most 10 more ranges of 67267 bytes in all, each inside the file (the most
   is for a ZIP archive: its end, up to 64 KiB when a long comment precedes the end record, and
   the central directory's first entry). A read of -1 gives TESMOR_E_READ. With a detail
   (tesmor_identify_reader_ex), other ranges too, each of the structures the families read. */
TESMOR_API int tesmor_identify_reader(uint64_t size, tesmor_read_fn read, void *ctx, unsigned flags, tesmor_match *out);

/* The identify calls of today: the three above with options (null: the defaults), which
   supersede them and the _with calls. TESMOR_E_INVALID when
   options->size is below the first version's or the work buffer is too small. */
TESMOR_API int tesmor_identify_path_ex(const char *path, const tesmor_options *options, tesmor_match *out);
TESMOR_API int tesmor_identify_buffer_ex(const void *data, size_t len, const tesmor_options *options, tesmor_match *out);
TESMOR_API int tesmor_identify_reader_ex(uint64_t size, tesmor_read_fn read, void *ctx, const tesmor_options *options,
                                         tesmor_match *out);

/* ---- What built a file: installers, packers and packages ------------------------------ */

/* Given a detail record (tesmor_options.detail), identification also reads the structures that
   tell which installer, packer or package format built a file (NSIS's first header, Inno
   Setup's loader table, the UPX header, a zip's directory, an MSI's summary information, ...),
   whatever the answer of the signature tables. A family is named only where its structure is
   there, not merely a signature of it. */

enum {
    TESMOR_DETAIL_TEXT = 64,  /* bytes of a version or a fact's value, the final NUL included */
    TESMOR_DETAIL_FACTS = 8   /* facts a detail holds at most */
};

/* A short fact: a word of a fixed set as its key (compressor, solid, charset, method, machine,
   title, subject, author, creator, platform, format, entries, files, containers, ...; the user
   guide lists them), and its value: a word, or a text the file holds, printable ASCII cut to fit. */
typedef struct tesmor_fact {
    const char *key;
    char value[TESMOR_DETAIL_TEXT];
} tesmor_fact;

struct tesmor_detail {
    size_t size;                        /* set by the caller: sizeof(tesmor_detail) */
    const char *family;                 /* a word of the vocabulary (tesmor_family_get): "nsis", "inno", ...; null when
                                           none applies, and every field below is then empty */
    char version[TESMOR_DETAIL_TEXT];   /* the builder's version as the file states it ("3.08"); "" when it does not */
    unsigned fact_count;
    tesmor_fact facts[TESMOR_DETAIL_FACTS];
    int has_payload;                    /* 1 when the family's own data (installer data, archive, package) was found */
    uint64_t payload_offset;            /* where it starts in the file */
    int64_t payload_size;               /* its length in bytes, -1 when the file does not say */
    const char *unpack;                 /* the family's unpack command (tesmor_family), null when none */
    const char *silent;                 /* the family's silent-install switches (tesmor_family), null when none;
                                           first version */
};

/* A family of the vocabulary and what goes with every file of it. */
typedef struct tesmor_family {
    size_t size;            /* set by the caller: sizeof(tesmor_family) */
    const char *name;       /* "nsis", "inno", "msi", ... */
    const char *description; /* what such files are: "Nullsoft Scriptable Install System installer", ... */
    /* The command that unpacks such a file with tools its users have, FILE standing for its path,
       DIR for the folder to fill and NAME for the file's own name ("7z x FILE -oDIR"); null
       when there is none. The caller quotes the paths it puts in. */
    const char *unpack;
    /* The switches that install such a file without questions ("/S"), or the whole command with
       FILE ("msiexec /i FILE /qn"); null when the family has none. First version. */
    const char *silent;
} tesmor_family;

/* Family index (0 on, in the order the user guide lists them) into out; TESMOR_E_INVALID past
   the last. */
TESMOR_API int tesmor_family_get(size_t index, tesmor_family *out);

/* ---- Signature tables of your own ------------------------------------------------------ */

/* Rows loaded from signature files, consulted after every built-in row (built-in header and
   tail rows, then these header rows, then these tail rows; these SFX rows after the built-in
   SFX rows), in the order loaded, first match wins. Once loaded it is read only, and any number
   of threads may identify with it at once. The format of a signature file: one row a line,
   seven fields separated by tabs: table (header, tail or sfx), offset (decimal: from the file's
   start for header, up to 65536 with the bytes; back from the end of the file to the
   signature's first byte for tail, up to 65536; 0 for sfx), the bytes in hexadecimal pairs
   (spaces between pairs allowed; 1 to 40 bytes, at least 3 for sfx), type, extension, credit,
   MIME type. Blank lines and lines starting with '#' are comments. The set is the opaque
   tesmor_signatures declared with the options above. */

/* Receives each problem of a signature file: its name, the line, a TESMOR_E_SYNTAX error (the
   load fails) or 0 for a warning (the row is loaded, but an earlier row hides it), and the
   problem in words. */
typedef void (*tesmor_report_fn)(void *ctx, const char *file, unsigned line, int code, const char *message);

/* An empty set into *out; free it with tesmor_signatures_free. TESMOR_E_NOMEM. */
TESMOR_API int tesmor_signatures_new(tesmor_signatures **out);

TESMOR_API void tesmor_signatures_free(tesmor_signatures *s);

/* Adds the rows of the signature file at path. TESMOR_E_OPEN or _READ when it cannot be read,
   TESMOR_E_SYNTAX when a line does not parse (each such line is reported; no row of the file is
   added then), TESMOR_E_NOMEM. report may be null. */
TESMOR_API int tesmor_signatures_load(tesmor_signatures *s, const char *path, tesmor_report_fn report, void *ctx);

/* The same from len bytes of text in memory; name stands for the file in reports. */
TESMOR_API int tesmor_signatures_parse(tesmor_signatures *s, const char *name, const char *text, size_t len,
                                       tesmor_report_fn report, void *ctx);

/* The shipped table of formats born after 2008 (xz, Zstandard, LZ4, lzip, SquashFS, ISO 9660,
   ...: signatures/modern.sig of the sources), which `tesmor --modern` adds: the text of a
   signature file, for tesmor_signatures_parse (as "modern.sig"), *len its length. Static; never
   null. */
TESMOR_API const char *tesmor_signatures_modern(size_t *len);

/* Rows loaded; tesmor_signatures_get(s, i, &row) gives row i in the order consulted per table,
   numbered after the built-in rows of its table (header 245 on, tail 6 on, sfx 36 on). */
TESMOR_API size_t tesmor_signatures_count(const tesmor_signatures *s);

/* Superseded by the _ex calls (tesmor_options.extra). The identify calls with rows of your own
   (extra may be null), which may stand anywhere in
   the first 64 KiB (header) or the last 64 KiB (tail): the reads then go as far as the
   furthest row loaded needs, and no further. The same as the _ex calls with options
   {sizeof, flags, extra}. */
TESMOR_API int tesmor_identify_path_with(const char *path, unsigned flags, const tesmor_signatures *extra,
                                         tesmor_match *out);
TESMOR_API int tesmor_identify_buffer_with(const void *data, size_t len, unsigned flags, const tesmor_signatures *extra,
                                           tesmor_match *out);
TESMOR_API int tesmor_identify_reader_with(uint64_t size, tesmor_read_fn read, void *ctx, unsigned flags,
                                           const tesmor_signatures *extra, tesmor_match *out);

/* ---- The database ------------------------------------------------------------------ */

/* One row of the database, as --list-formats shows it. */
typedef struct tesmor_row {
    size_t size;             /* set by the caller: sizeof(tesmor_row) */
    int table;               /* TESMOR_TABLE_SFX, _HEADER or _TAIL */
    int row;                 /* 1-based row within its table: rows are tested in this order, first match wins */
    const char *type;
    const char *extension;
    const char *credit;
    const char *mime;
    unsigned offset;         /* header: from the file's start; tail: within its last 6 bytes; sfx: 0 (any position) */
    unsigned length;         /* signature bytes, 1 to 40 */
    unsigned char bytes[40]; /* the signature; bytes past length are 0; first version */
} tesmor_row;

/* Rows in the database: 284 (35 sfx, 244 header, 5 tail). */
TESMOR_API size_t tesmor_row_count(void);

/* Row index of a set loaded from signature files (see above) into out. */
TESMOR_API int tesmor_signatures_get(const tesmor_signatures *s, size_t index, struct tesmor_row *out);

/* Row index (0 to tesmor_row_count() - 1: the sfx table, then header, then tail) into out;
   TESMOR_E_INVALID past the end. */
TESMOR_API int tesmor_row_get(size_t index, tesmor_row *out);

/* ---- Entropy ------------------------------------------------------------------------- */

/* The entropy, in bits per byte, above which bytes look compressed or encrypted. */
#define TESMOR_PACKED_ABOVE 6.5

typedef struct tesmor_entropy {
    size_t size;     /* set by the caller: sizeof(tesmor_entropy) */
    uint64_t length; /* bytes measured */
    double entropy;  /* Shannon entropy of the byte distribution, 0 to 8 bits per byte */
    int packed;      /* 1 when entropy > TESMOR_PACKED_ABOVE: the bytes look compressed or encrypted */
    int percent;     /* the entropy as a percentage of 8 bits, rounded down; first version */
} tesmor_entropy;

/* Receives the profile block by block, in order: where the block starts, its length (the
   last may be shorter) and its entropy. */
typedef void (*tesmor_block_fn)(void *ctx, uint64_t offset, uint64_t length, double entropy);

/* Measures the file at path. With block_size > 0, on_block
   (if not null) also gets the entropy of each block_size-byte block. threads: how many
   threads count the bytes, 0 for one per processor; the result is the same for any number.
   TESMOR_E_EMPTY for a file of 0 bytes; TESMOR_E_READ when a read fails or the file shrinks
   while it is read; TESMOR_E_NOMEM. Each thread reads through a 256 KiB buffer of the heap.
   A missing path is never created. */
TESMOR_API int tesmor_entropy_path(const char *path, unsigned threads, uint64_t block_size, tesmor_block_fn on_block,
                                   void *ctx, tesmor_entropy *out);

/* Measures len bytes in memory (TESMOR_E_EMPTY when len is 0). */
TESMOR_API int tesmor_entropy_buffer(const void *data, size_t len, tesmor_entropy *out);

/* ---- The converter ------------------------------------------------------------------- */

/* Kinds of data the converter finds: 1 to 7 are archives (what tesmor_carve_search looks
   for), 8 to 11 installer data (what an overlay may also hold), 0 anything else. */
enum { TESMOR_CARVE_UNKNOWN = 0, TESMOR_CARVE_KINDS = 12 };

typedef struct tesmor_carve_hit {
    size_t size;           /* set by the caller: sizeof(tesmor_carve_hit) */
    int kind;              /* 0 to 11 */
    const char *name;      /* the converter's name for it: "ZIP archive", ..., "unknown type" */
    const char *extension; /* with its dot: ".zip", ..., ".ovr" for unknown */
    uint64_t offset;       /* where the data starts in the file; first version */
} tesmor_carve_hit;

/* Finds the first ZIP, RAR, CAB, UHARC, 7-Zip or ACE archive header at or after start
   (an ACE header starts 7 bytes before its "**ACE**" text). threads: how many search at
   once (0: one per processor; a thread is started for each 800 KiB of the file at the most);
   the answer is the same for any number. TESMOR_E_NO_ARCHIVE when there is none;
   TESMOR_E_SEEK when start cannot be a file offset. */
TESMOR_API int tesmor_carve_search(const char *path, uint64_t start, unsigned threads, tesmor_carve_hit *out);

/* Finds the data appended after the last section of a PE32 or PE32+ executable (the end of
   the furthest section's raw data, rounded up to the file alignment when that is a power of
   two) and names it by its first 14 bytes. TESMOR_E_NOT_PE, TESMOR_E_NO_OVERLAY. */
TESMOR_API int tesmor_carve_overlay(const char *path, tesmor_carve_hit *out);

/* The name the converter gives the output when none is chosen: input followed by the
   extension of hit->kind (the only field read), into buf of size bytes, so that every front
   end names it alike. TESMOR_E_NAME_TOO_LONG when it does not fit. */
TESMOR_API int tesmor_carve_output_name(const char *input, const tesmor_carve_hit *hit, char *buf, size_t size);

/* Copies input from offset from to its end into output. The bytes go to a new file beside
   output that replaces it only once all are written: on any failure no output is left and
   an existing file of that name is unchanged. TESMOR_E_SAME_FILE when output is the input
   however spelled; TESMOR_E_CREATE, TESMOR_E_WRITE, TESMOR_E_READ. */
TESMOR_API int tesmor_carve_copy(const char *input, uint64_t from, const char *output);

/* The converter's start offset as a user types it (the dialog's field, `tesmor carve
   --from`): up to 16 hexadecimal digits in either case and nothing else, no prefix or
   sign; an empty text is 0. TESMOR_E_INVALID for anything else, so that every front end
   takes and refuses the same texts. */
TESMOR_API int tesmor_parse_offset(const char *text, uint64_t *out);

/* A text in the system's ANSI code page (a path or a name a Windows "A" call gave, as the
   plug-in interface hands them over) as UTF-8, the text every call here takes, into buf (size
   bytes, its NUL included); a plain copy where texts are bytes already (every system but
   Windows). TESMOR_E_NAME_TOO_LONG when it does not fit, or is longer than any path;
   TESMOR_E_INVALID for a null text or buf. */
TESMOR_API int tesmor_ansi_to_utf8(const char *text, char *buf, size_t size);

/* ---- What is inside ------------------------------------------------------------------- */

/* The walk inside a file: one record for each member of the containers in it, in archive
   order, each member identified from its data as a file is, and the containers among the
   members opened in turn, as deep as asked. Containers are the archives libarchive reads (ZIP
   and its families, 7-Zip, RAR, CAB, tar, cpio, ar, ISO 9660, LHA, xar) and compressed streams
   (gzip, bzip2, xz, lzma, lzip, Zstandard, LZ4, compress, an RPM's payload), which hold one
   member, their content, named as their decompressor names it ("a.tar.gz" holds "a.tar"). An
   executable is walked from the archive its SFX answer points at, or else from its PE
   overlay. Members are read as libarchive decompresses them: their first 200 KiB and last
   bytes are kept, no temporary file is written, and a member that must be read with seeking
   (a 7-Zip archive, a ZIP's directory, an executable's archive) is held in memory to be
   opened, at most 64 MiB at once in all levels. libarchive (libarchive.so.13) is loaded when the
   first walk starts. */

/* How deep and how far a walk goes; a null pointer means every field 0. */
typedef struct tesmor_inside_options {
    size_t size;          /* set by the caller: sizeof(tesmor_inside_options) */
    unsigned depth;       /* levels of members to give: 1 (also for 0) to 16 (also for more) */
    unsigned max_depth;   /* no container is opened below this level: a limit (TESMOR_LIMIT_DEPTH); 0: depth */
    uint64_t max_members; /* members given, all levels together, before TESMOR_LIMIT_MEMBERS; 0: 100000 */
    uint64_t max_bytes;   /* bytes read out of members, all levels together, before TESMOR_LIMIT_BYTES; 0: 4 GiB */
    /* Readers the members of a ZIP file of 4 MiB or more at the last level may be shared among
       (0: one per processor). The members and their answers are the same for any number; where
       max_bytes ends a walk may move, as each reader counts the pieces libarchive hands it. */
    unsigned threads;     /* first version */
    /* Not null: the file's own answer, as tesmor_identify_*_ex gives it with the same options
       (its confidence, least confidence and, with options' detail, the detail into
       options->detail), written before the first record from the one examination of the file
       the walk starts from, so that a caller wanting both reads the file once. Left as it was
       when the file cannot be read. */
    tesmor_match *answer;
} tesmor_inside_options;

/* Kinds of record. */
enum {
    TESMOR_INSIDE_MEMBER = 0, /* a member and its answer, or (depth 0) a range Tesmor located in the file */
    TESMOR_INSIDE_ERROR = 1,  /* a container that cannot be read further, or a member whose data cannot be read */
    TESMOR_INSIDE_LIMIT = 2   /* a limit ended the walk: the last record */
};

/* Limits. */
enum { TESMOR_LIMIT_MEMBERS = 1, TESMOR_LIMIT_BYTES = 2, TESMOR_LIMIT_DEPTH = 3 };

/* One record, valid during the callback only. Unlike the records above, the library sets its
   size: the size of the record it passes; a field past it is not there. */
typedef struct tesmor_member {
    size_t size;
    int kind;                  /* TESMOR_INSIDE_* */
    /* The steps from the file: names as the archives store them (UTF-8 where the archive says
       so), a stream's content, and "sfx@0xOFFSET", "overlay@0xOFFSET" or "payload@0xOFFSET"
       (hexadecimal, capitals) for a range Tesmor located. MEMBER: the member's own route;
       ERROR: the container's (TESMOR_E_MEMBER: the member's); LIMIT: where the walk stopped. */
    const char *const *route;
    size_t route_length;
    unsigned depth;            /* MEMBER: 1 for the file's members, 2 for theirs, ..., 0 for a located range;
                                  ERROR, LIMIT: the level cut off */
    int64_t member_size;       /* MEMBER: its bytes, -1 when not known */
    int encrypted;             /* MEMBER: 1 when its data is encrypted; match is then null, never a guess */
    const tesmor_match *match; /* MEMBER: its answer, a tesmor_match of this library's size, with its
                                  confidence; below options' min_confidence, the unknown result */
    int error;                 /* ERROR: TESMOR_E_DAMAGED, _ENCRYPTED, _MEMBER, _SEEKING or _READ */
    const char *reason;        /* ERROR: libarchive's own words, or null */
    int limit;                 /* LIMIT: TESMOR_LIMIT_*; first version */
    /* MEMBER, with options' detail given: what built it (tesmor_detail, of this library's size), read
       from its bytes as the walk keeps them, as for a stream; else null. The caller's own
       detail record is written by a walk only for the file's own answer (tesmor_inside_options.answer). */
    const tesmor_detail *detail;
    /* MEMBER, in a walk of tesmor_extract_path: what became of its bytes (TESMOR_WRITE_*), the
       path they are at (or would have been at) relative to the folder, '/' between folders, or
       null, and for TESMOR_WRITE_FAILED why (TESMOR_E_CREATE, _WRITE, _ENCRYPTED); 0 and null in
       other walks. Second version. */
    int written;
    const char *written_path;
    int write_error;
} tesmor_member;

/* What became of a member tesmor_extract_path wrote out. */
enum {
    TESMOR_WRITE_NONE = 0,    /* not a walk that writes */
    TESMOR_WRITE_WRITTEN = 1, /* its bytes are at written_path */
    TESMOR_WRITE_KEPT = 2,    /* a file of that name was there and stays (no overwrite asked) */
    TESMOR_WRITE_FOLDER = 3,  /* a container the walk opened: written_path is the folder of its members */
    TESMOR_WRITE_CUT = 4,     /* a limit ended the walk inside it: nothing of it is left */
    TESMOR_WRITE_FAILED = 5   /* it could not be written, or its data was not read: write_error says which */
};

/* Receives the records in order, a container's before its members'; returning 0 ends the walk. */
typedef int (*tesmor_member_fn)(void *ctx, const tesmor_member *m);

/* 1 when this build can open containers (libarchive is there), else 0. */
TESMOR_API int tesmor_inside_supported(void);

/* Walks inside the file at path, after identifying it with options (null: the defaults), whose
   flags, rows of one's own and least confidence hold for the members too (what is opened does
   not depend on how well an answer is confirmed). TESMOR_OK when the walk ended, also
   when nothing could be opened, a limit was reached or fn ended it; TESMOR_E_UNSUPPORTED;
   TESMOR_E_OPEN, _IS_DIRECTORY, _NOT_REGULAR; TESMOR_E_READ when reading the file failed (after
   a record saying so); TESMOR_E_INVALID for a null path or fn or a record size below the first
   version's. */
TESMOR_API int tesmor_inside_path(const char *path, const tesmor_options *options, const tesmor_inside_options *inside,
                                  tesmor_member_fn fn, void *ctx);

/* The same for a file of size bytes that read() fetches by ranges (see tesmor_identify_reader):
   libarchive seeks, so the walk asks for ranges anywhere in it, one block at a time. name is
   the file's name (its last component names a compressed stream's content), or null. */
TESMOR_API int tesmor_inside_reader(uint64_t size, tesmor_read_fn read, void *read_ctx, const char *name,
                                    const tesmor_options *options, const tesmor_inside_options *inside,
                                    tesmor_member_fn fn, void *ctx);

/* ---- Writing out what is inside -------------------------------------------------------- */

/* How tesmor_extract_path writes; a null pointer means every field 0. */
typedef struct tesmor_extract_options {
    size_t size;      /* set by the caller: sizeof(tesmor_extract_options) */
    int overwrite;    /* 1: a file of a member's name is replaced; 0: it stays and the member is not written */
} tesmor_extract_options;

/* Walks inside the file at path as tesmor_inside_path does (the same starts, depth and limits,
   records in the same order) and writes each member's bytes into a file below directory, made
   with its parents when missing. A member's path is its route's names (located ranges left
   out), each split at '/' and '\', with the parts "", "." and ".." dropped, so that no name
   leads out of directory, and each part made one that Windows too takes (control characters,
   <>:"|?* and bytes that are no UTF-8 as '_', a trailing dot or space as '_', a device name such as NUL or COM1 with
   '_' before it). A container the walk opens is a folder of its name holding its members, not
   a file; folders, links and devices are never written, and no link below directory is ever
   followed. Each file is written under a temporary name in its folder and renamed once whole,
   so a member cut by a limit, unreadable, or interrupted leaves nothing. A member's record
   comes once its last byte is written and says what became of it (written, written_path,
   write_error). The results are tesmor_inside_path's, and TESMOR_E_CREATE when directory
   cannot be made; TESMOR_E_INVALID also for a null directory or a record size below the first
   version's. */
TESMOR_API int tesmor_extract_path(const char *path, const char *directory, const tesmor_options *options,
                                   const tesmor_inside_options *inside, const tesmor_extract_options *extract,
                                   tesmor_member_fn fn, void *ctx);

/* Removes the temporary files of every extraction running now: for a program's signal (or
   console control) handler, in which it is safe to call, before the program ends. */
TESMOR_API void tesmor_extract_abandon(void);

#ifdef __cplusplus
}
#endif

#endif
