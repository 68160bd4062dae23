/*
 * The binary interface between a tracker host and the Kestrafon machine.
 *
 * A host loads the library, calls GetInfo() for the machine description and
 * CreateMachine() for an instance, fills header words 4 and 5 of the instance
 * and from then on calls the operations of the instance's table by position.
 *
 * The same declarations serve the native build (Linux x86-64) and the 32-bit
 * Windows DLL. On 32-bit Windows every operation and every host service is
 * called with the thiscall convention (object in ECX, callee pops), as the
 * host's compiler calls them; elsewhere the platform's C convention applies
 * and the object is the first argument.
 *
 * This header is plain C so that a host in any language can mirror it.
 */
#ifndef KESTRAFON_MACHINE_ABI_H
#define KESTRAFON_MACHINE_ABI_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define KF_THISCALL __thiscall
#else
#define KF_THISCALL
#endif

#if defined(_WIN32)
#define KF_EXPORT_CALL __cdecl
#else
#define KF_EXPORT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Machine description (constant data returned by GetInfo) ---------- */

enum {
    KF_PARAMETER_NOTE = 0, /* one byte: octave nibble and semitone nibble */
    KF_PARAMETER_BYTE = 2, /* one unsigned byte */
    KF_PARAMETER_WORD = 3  /* two bytes, little-endian, unsigned */
};

typedef struct KfParameterDescriptor {
    int32_t kind;
    const char* name;        /* GBK text */
    const char* description; /* GBK text, never null */
    int32_t minimum;
    int32_t maximum;
    int32_t noChangeValue;
    int32_t flags;
    int32_t defaultValue;
} KfParameterDescriptor;

typedef struct KfAttributeDescriptor {
    const char* name; /* GBK text */
    int32_t minimum;
    int32_t maximum;
    int32_t defaultValue;
} KfAttributeDescriptor;

typedef struct KfMachineInfo {
    int32_t machineKind;
    int32_t interfaceVersion;
    int32_t flags;
    int32_t minTrackCount;
    int32_t maxTrackCount;
    int32_t globalParameterCount;
    int32_t trackParameterCount;
    const KfParameterDescriptor* const* parameterTable; /* global, then track */
    int32_t attributeCount;
    const KfAttributeDescriptor* const* attributeTable;
    const char* fullName;
    const char* shortName;
    const char* author;
    const char* commandList; /* names separated by '\n' */
    const void* reserved;
} KfMachineInfo;

/* Sizes of the value blocks the host writes before every tick. */
#define KF_GLOBAL_VALUES_SIZE 34
#define KF_TRACK_VALUES_SIZE 2
#define KF_MAX_TRACKS 8

/* ---- Host records lent to the machine ---------------------------------- */

/* Only the two words at bytes 8 and 12 are read by the machine. */
typedef struct KfHostTiming {
    int32_t reserved0;
    int32_t reserved1;
    int32_t samplesPerSecond; /* byte 8 */
    int32_t samplesPerTick;   /* byte 12 */
} KfHostTiming;

typedef struct KfHostServices KfHostServices;

/* Host service positions the machine calls. */
enum {
    KF_SERVICE_MACHINE_HANDLE = 34, /* () -> opaque handle of the calling instance */
    KF_SERVICE_PLAYING_SEQUENCE = 36, /* (handle) -> sequence or null */
    KF_SERVICE_ROW_TRACK_BYTES = 37, /* (sequence, group, track) -> bytes */
    KF_SERVICE_STATE_FLAGS = 38, /* () -> bit 0 playing, bit 1 recording */
    KF_SERVICE_COUNT = 39
};

#define KF_STATE_PLAYING 1
#define KF_STATE_RECORDING 2

typedef void* (KF_THISCALL* KfServiceMachineHandle)(KfHostServices* self);
typedef void* (KF_THISCALL* KfServicePlayingSequence)(KfHostServices* self, void* handle);
typedef uint8_t* (KF_THISCALL* KfServiceRowTrackBytes)(KfHostServices* self, void* sequence,
                                                       int32_t group, int32_t track);
typedef int32_t (KF_THISCALL* KfServiceStateFlags)(KfHostServices* self);

/* The services object: its first word points to a table of at least
 * KF_SERVICE_COUNT entries; each entry is cast to the type of its position. */
struct KfHostServices {
    void* const* table;
};

/* ---- The machine object ------------------------------------------------- */

typedef struct KfMachine KfMachine;

typedef struct KfMachineOps {
    /* 0: runs the destructor; bit 0 of flags also frees the memory. */
    KfMachine* (KF_THISCALL* destroy)(KfMachine* self, uint32_t flags);
    void (KF_THISCALL* Initialize)(KfMachine* self, void* dataInput);           /* 1 */
    void (KF_THISCALL* ProcessTick)(KfMachine* self);                           /* 2 */
    bool (KF_THISCALL* RenderBlock)(KfMachine* self, float* samples,
                                    int32_t count, int32_t mode);               /* 3 */
    bool (KF_THISCALL* op4)(KfMachine* self, int32_t, int32_t, int32_t, int32_t); /* false */
    void (KF_THISCALL* StopAll)(KfMachine* self);                               /* 5 */
    void (KF_THISCALL* op6)(KfMachine* self, int32_t);
    void (KF_THISCALL* op7)(KfMachine* self);
    void (KF_THISCALL* RunCommand)(KfMachine* self, int32_t number);            /* 8 */
    void (KF_THISCALL* SetTrackCount)(KfMachine* self, int32_t count);          /* 9 */
    void (KF_THISCALL* op10)(KfMachine* self, int32_t);
    bool (KF_THISCALL* op11)(KfMachine* self, int32_t);                         /* false */
    void (KF_THISCALL* OnMidiNote)(KfMachine* self, int32_t channel,
                                   int32_t note, int32_t velocity);             /* 12 */
    void (KF_THISCALL* op13)(KfMachine* self, int32_t);
    const char* (KF_THISCALL* DescribeParameterValue)(KfMachine* self,
                                                      int32_t index, int32_t value); /* 14 */
    void* (KF_THISCALL* op15)(KfMachine* self);                                 /* null */
    bool (KF_THISCALL* op16)(KfMachine* self, int32_t, int32_t, int32_t);       /* false */
    void (KF_THISCALL* op17)(KfMachine* self);
    int32_t (KF_THISCALL* op18)(KfMachine* self, int32_t);                      /* -1 */
} KfMachineOps;

#define KF_OPERATION_COUNT 19

/* The header every machine object starts with. */
struct KfMachine {
    const KfMachineOps* ops;        /* word 0 */
    uint8_t* globalValues;          /* word 1: KF_GLOBAL_VALUES_SIZE bytes */
    uint8_t* trackValues;           /* word 2: KF_MAX_TRACKS records of 2 bytes */
    int32_t* attributeValue;        /* word 3: the MIDI channel */
    const KfHostTiming* hostTiming; /* word 4: written by the host */
    KfHostServices* hostServices;   /* word 5: written by the host */
};

/* ---- Exports ------------------------------------------------------------ */

typedef const KfMachineInfo* (KF_EXPORT_CALL* KfGetInfoFn)(void);
typedef KfMachine* (KF_EXPORT_CALL* KfCreateMachineFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTRAFON_MACHINE_ABI_H */
