/* libtesmor's result codes alone, for code that passes them on without calling the library
   (the library's own lower layers among them); tesmor.h includes it, and tesmor_strerror()
   words a code. C99, usable from C and C++. */
#ifndef TESMOR_ERRORS_H
#define TESMOR_ERRORS_H

/* Results. */
enum {
    TESMOR_OK = 0,
    TESMOR_E_INVALID = -1,        /* an argument is null or out of range, or a record's size too small */
    TESMOR_E_OPEN = -2,           /* the file cannot be opened (missing, no permission, bad name) */
    TESMOR_E_READ = -3,           /* reading failed (the system or the reader callback reported an error), or the
                                     file shrank while it was read */
    TESMOR_E_IS_DIRECTORY = -4,   /* the path names a directory */
    TESMOR_E_NOT_REGULAR = -5,    /* the path names a FIFO, device or socket, which is never read */
    TESMOR_E_EMPTY = -6,          /* entropy: the file holds no bytes */
    /* -7 is no longer given: it was TESMOR_E_MAP's, now TESMOR_E_READ's alias. */
    TESMOR_E_NO_ARCHIVE = -8,     /* converter: no archive header from the start offset on */
    TESMOR_E_SEEK = -9,           /* converter: the start offset cannot be reached */
    TESMOR_E_NOT_PE = -10,        /* converter: the file is not a PE32 or PE32+ executable */
    TESMOR_E_NO_OVERLAY = -11,    /* converter: nothing follows the executable's last section */
    TESMOR_E_NAME_TOO_LONG = -12, /* converter: the output name does not fit the buffer given */
    TESMOR_E_SAME_FILE = -13,     /* converter: the output names the input file itself */
    TESMOR_E_CREATE = -14,        /* converter: the output file cannot be created */
    TESMOR_E_WRITE = -15,         /* converter: the output file cannot be written (disk full, ...) */
    TESMOR_E_SYNTAX = -16,        /* a signature file holds a line that does not parse */
    TESMOR_E_NOMEM = -17,         /* memory could not be allocated */
    TESMOR_E_INTERNAL = -18,      /* a fault inside the library (a bug: please report it) */
    TESMOR_E_UNSUPPORTED = -19,   /* what is inside: this build cannot open containers (no libarchive) */
    TESMOR_E_DAMAGED = -20,       /* what is inside, in a record: a container cannot be read further */
    TESMOR_E_ENCRYPTED = -21,     /* what is inside, in a record: a container's own directory is encrypted */
    TESMOR_E_MEMBER = -22,        /* what is inside, in a record: a member's data cannot be read (a method libarchive lacks) */
    TESMOR_E_SEEKING = -23,       /* what is inside, in a record: a container that must be read with seeking is too large
                                     to hold */
    TESMOR_E_MAP = TESMOR_E_READ  /* the former name of a failed read in the entropy measure */
};

#endif
