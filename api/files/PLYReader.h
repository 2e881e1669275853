#pragma once

#include <cstdint>

// A small reader of PLY files (ascii, binary little-endian and binary big-endian) with the
// callback interface of the RPly library: open, read the header, register one callback per
// property of interest, read the body (the callbacks run in file order, once per scalar
// value and, for a list, once for its length and once per entry), close. Elements and
// properties without a callback are read past. Every function returns 1 for success and 0
// for failure, after passing a message to the handle's error callback.
//
// The whole file is mapped and every value is bounds-checked against it, so a header that
// claims more data than the file holds fails when the data runs out.

typedef struct t_ply_* p_ply;
typedef struct t_ply_element_* p_ply_element;
typedef struct t_ply_property_* p_ply_property;
typedef struct t_ply_argument_* p_ply_argument;

// Receives every error message of a handle. ply may be null when opening failed.
typedef void (*p_ply_error_cb)(p_ply ply, const char* message);

// Called per value read; returning 0 ends the read as a failure.
typedef int (*p_ply_read_cb)(p_ply_argument argument);

// Maps the named file. error_cb null means the default handler, which prints the message
// to the standard error stream. idata and pdata stay with the handle. Null on failure.
p_ply ply_open(const char* name, p_ply_error_cb error_cb, long idata, void* pdata);

// The same over bytes in memory, which must outlive the handle.
p_ply ply_open_from_memory(const void* data, uint64_t size, p_ply_error_cb error_cb, long idata,
                           void* pdata);

int ply_read_header(p_ply ply);

// Registers the callback for a property of an element, replacing an earlier one. Returns
// the element's instance count, or 0 when there is no such element or property.
long ply_set_read_cb(p_ply ply, const char* element_name, const char* property_name,
                     p_ply_read_cb read_cb, void* pdata, long idata);

int ply_read(p_ply ply);

// Releases the handle (null is allowed).
int ply_close(p_ply ply);

// For the callback: the element and the instance being read.
int ply_get_argument_element(p_ply_argument argument, p_ply_element* element, long* instance_index);

// For the callback: the property, the list length (1 for a scalar) and the entry index (-1
// for a list's length). Null output pointers are skipped.
int ply_get_argument_property(p_ply_argument argument, p_ply_property* property, long* length,
                              long* value_index);

// For the callback: the pdata and idata given to ply_set_read_cb.
int ply_get_argument_user_data(p_ply_argument argument, void** pdata, long* idata);

// For the callback: the value read.
double ply_get_argument_value(p_ply_argument argument);
