/* SPDX-License-Identifier: MIT */
/* The part of librsvg 2.54's API that engine/render.cpp and the benchmarks use, for the Windows
 * check's stand-in renderer (stand_in_rsvg.c). Test code: no shipped build includes it. The types
 * and signatures are librsvg's, so that the engine compiles against it unchanged. */
#ifndef VOPPLET_STAND_IN_RSVG_H
#define VOPPLET_STAND_IN_RSVG_H

#include <cairo.h>
#include <gio/gio.h>
#include <glib-object.h>

G_BEGIN_DECLS

#define LIBRSVG_MAJOR_VERSION 2
#define LIBRSVG_MINOR_VERSION 54
#define LIBRSVG_MICRO_VERSION 7

/* The version of the library loaded, which an output's record names. */
extern const guint rsvg_major_version;
extern const guint rsvg_minor_version;
extern const guint rsvg_micro_version;

typedef struct _RsvgHandle RsvgHandle;
typedef struct _RsvgHandleClass RsvgHandleClass;

typedef enum {
    RSVG_HANDLE_FLAGS_NONE = 0,
    RSVG_HANDLE_FLAG_UNLIMITED = 1 << 0,
    RSVG_HANDLE_FLAG_KEEP_IMAGE_DATA = 1 << 1
} RsvgHandleFlags;

typedef enum {
    RSVG_UNIT_PERCENT,
    RSVG_UNIT_PX,
    RSVG_UNIT_EM,
    RSVG_UNIT_EX,
    RSVG_UNIT_IN,
    RSVG_UNIT_CM,
    RSVG_UNIT_MM,
    RSVG_UNIT_PT,
    RSVG_UNIT_PC
} RsvgUnit;

typedef struct {
    double length;
    RsvgUnit unit;
} RsvgLength;

typedef struct {
    double x;
    double y;
    double width;
    double height;
} RsvgRectangle;

GType rsvg_handle_get_type(void);
#define RSVG_TYPE_HANDLE (rsvg_handle_get_type())

RsvgHandle *rsvg_handle_new_from_gfile_sync(GFile *file, RsvgHandleFlags flags, GCancellable *cancellable,
                                            GError **error);
RsvgHandle *rsvg_handle_new_from_data(const guint8 *data, gsize data_len, GError **error);
RsvgHandle *rsvg_handle_new_from_file(const gchar *filename, GError **error);
void rsvg_handle_set_dpi(RsvgHandle *handle, double dpi);
gboolean rsvg_handle_get_intrinsic_size_in_pixels(RsvgHandle *handle, gdouble *out_width, gdouble *out_height);
void rsvg_handle_get_intrinsic_dimensions(RsvgHandle *handle, gboolean *out_has_width, RsvgLength *out_width,
                                          gboolean *out_has_height, RsvgLength *out_height,
                                          gboolean *out_has_viewbox, RsvgRectangle *out_viewbox);
gboolean rsvg_handle_get_geometry_for_layer(RsvgHandle *handle, const char *id, const RsvgRectangle *viewport,
                                            RsvgRectangle *out_ink_rect, RsvgRectangle *out_logical_rect,
                                            GError **error);
gboolean rsvg_handle_render_document(RsvgHandle *handle, cairo_t *cr, const RsvgRectangle *viewport,
                                     GError **error);

G_END_DECLS

#endif
