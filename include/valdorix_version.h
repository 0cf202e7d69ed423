/* valdorix_version.h: the release number, held here only.
 *
 * The name in the information record ("OpenGL Plugin for Valdorix V1.0.2"),
 * the version resource of both DLLs (FileVersion and ProductVersion
 * 1.0.2.0), the archive's name and CHANGES all take it from these four
 * numbers.  The file holds nothing but #define lines, so that C, C++, the
 * resource compiler and the release scripts (which read the four
 * VX_VERSION_* lines as text) can all use it.
 */
#ifndef VALDORIX_VERSION_H
#define VALDORIX_VERSION_H

#define VX_VERSION_MAJOR 1
#define VX_VERSION_MINOR 0
#define VX_VERSION_PATCH 2
#define VX_VERSION_BUILD 0

#define VX_VERSION_TEXT_(x) #x
#define VX_VERSION_TEXT(x) VX_VERSION_TEXT_(x)

/* "1.0.2", as the host shows it in the plug-in's name, and "1.0.2.0", the
 * four words of a Windows version resource.  Each on one line: a line
 * continuation inside the argument would put a space into the text. */
#define VX_VERSION_SHORT VX_VERSION_TEXT(VX_VERSION_MAJOR.VX_VERSION_MINOR.VX_VERSION_PATCH)
#define VX_VERSION_FULL VX_VERSION_TEXT(VX_VERSION_MAJOR.VX_VERSION_MINOR.VX_VERSION_PATCH.VX_VERSION_BUILD)

/* The name the host lists the plug-in by. */
#define VX_PLUGIN_NAME "OpenGL Plugin for Valdorix V" VX_VERSION_SHORT

#define VX_PRODUCT_NAME "valdorix-opengl"
#define VX_COMPANY_NAME "The valdorix-opengl developers"
#define VX_COPYRIGHT "Copyright (c) 2026 the valdorix-opengl developers, MIT License"

#endif
