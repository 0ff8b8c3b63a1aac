#ifndef TARNIX_PLUGIN_SDK_HCLANGUAGE_H
#define TARNIX_PLUGIN_SDK_HCLANGUAGE_H
/* The language services a language provider registers and every reader
 * calls, and their records. Compiles as C and as C++.
 *
 *   service                                wParam               lParam                 result
 *   "ui/language/create"                   module name (UTF-8)  THCFontInfo* to fill   language
 * handle, 0: none "ui/language/free"                     language handle      0 ignored
 *   "ui/language/readvalue"                language handle      THCReadRequest*        bytes
 * written, 0: no text "ui/language/enumsectionvalues"        language handle      section name
 * (UTF-8)   enumeration handle, 0: none "ui/language/enumnextsectionvalues"    enumeration handle
 * char[256] buffer       bytes of "name=value", 0: end "ui/language/enumclosesectionvalues"
 * enumeration handle   0                      ignored
 *
 * Texts are UTF-8. A provider never answers more than the buffer holds and
 * never cuts a value inside a character; it writes no NUL the caller counts
 * on. In a value the two characters backslash and "n" stand for a line break. */
#include "sdk/HCPluginTypes.h"

#define HC_LANGUAGE_CREATE "ui/language/create"
#define HC_LANGUAGE_FREE "ui/language/free"
#define HC_LANGUAGE_READVALUE "ui/language/readvalue"
#define HC_LANGUAGE_ENUMSECTION "ui/language/enumsectionvalues"
#define HC_LANGUAGE_ENUMNEXT "ui/language/enumnextsectionvalues"
#define HC_LANGUAGE_ENUMCLOSE "ui/language/enumclosesectionvalues"

/* The buffer every reader hands to "readvalue" and "enumnextsectionvalues". */
#define HC_LANGUAGE_BUFFER_SIZE 256

/* The font a language prescribes: a character set number (0 for the default),
 * the face name (NUL-terminated, empty for the desktop's font) and the size
 * in points (0 for the desktop's size). 76 bytes on every build. */
typedef struct THCFontInfo {
  int32_t Charset;
  char Name[65];
  char Padding[3];
  int32_t Size;
} THCFontInfo;

/* lParam of "ui/language/readvalue". */
typedef struct THCReadRequest {
  const char* Section;
  const char* Key;
  char* Buffer;
  int32_t BufferSize;
} THCReadRequest;

HC_STATIC_ASSERT(sizeof(THCFontInfo) == 76, "THCFontInfo is 76 bytes");
HC_STATIC_ASSERT(offsetof(THCFontInfo, Name) == 4, "Name at 4");
HC_STATIC_ASSERT(offsetof(THCFontInfo, Size) == 72, "Size at 72");
#if UINTPTR_MAX == 0xFFFFFFFFu
HC_STATIC_ASSERT(sizeof(THCReadRequest) == 16, "THCReadRequest is 16 bytes");
#endif

#endif
