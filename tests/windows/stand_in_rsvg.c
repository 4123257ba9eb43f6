/* SPDX-License-Identifier: MIT */
/* A stand-in for librsvg in the Windows check only (scripts/windows-check.sh), since librsvg, being
 * Rust, cannot be cross-built from Debian's sources. Test code: every shipped build links the real
 * renderer. It has the eight rsvg_handle_* functions the engine and the benchmarks call and draws
 * something simple and known, so that the runner, the worker and the window can be run for real:
 *  - a drawing is a document whose first element is <svg>; anything else is refused with an error;
 *  - its size is the root's width and height (px or none, in, cm, mm, pt, pc; % and em have no size
 *    of their own), else its viewBox; with neither, nothing is drawn and it has no size;
 *  - rendering fills the viewport with one colour: the root's fill="#rrggbb", else opaque red;
 *  - the root's stand-in-fault="abort" aborts while rendering, "hang" never returns, "grab" takes
 *    memory until the system refuses and then aborts, as librsvg does on a failed allocation. */
#include <librsvg/rsvg.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

struct _RsvgHandle {
    GObject parent;
    double dpi;
    gboolean has_width, has_height, has_viewbox;
    RsvgLength width, height;
    RsvgRectangle viewbox;
    double red, green, blue;
    char fault[16];
};

struct _RsvgHandleClass {
    GObjectClass parent;
};

G_DEFINE_TYPE(RsvgHandle, rsvg_handle, G_TYPE_OBJECT)

static void rsvg_handle_class_init(RsvgHandleClass *klass) { (void)klass; }

static void rsvg_handle_init(RsvgHandle *handle)
{
    handle->dpi = 90;
    handle->red = 1;
}

static GQuark stand_in_error_quark(void) { return g_quark_from_static_string("rsvg-error-quark"); }

/* The value of attribute name in the tag [tag, end), or NULL; *length gets its length. */
static const char *attribute(const char *tag, const char *end, const char *name, size_t *length)
{
    const size_t name_length = strlen(name);
    for (const char *p = tag; p + name_length + 2 < end; ++p) {
        if ((p[-1] != ' ' && p[-1] != '\t' && p[-1] != '\n' && p[-1] != '\r') || strncmp(p, name, name_length) != 0)
            continue;
        const char *q = p + name_length;
        while (q < end && (*q == ' ' || *q == '\t'))
            ++q;
        if (q >= end || *q != '=')
            continue;
        ++q;
        while (q < end && (*q == ' ' || *q == '\t'))
            ++q;
        if (q >= end || (*q != '"' && *q != '\''))
            continue;
        const char quote = *q++;
        const char *close = memchr(q, quote, (size_t)(end - q));
        if (!close)
            return NULL;
        *length = (size_t)(close - q);
        return q;
    }
    return NULL;
}

static gboolean parse_length(const char *value, size_t length, RsvgLength *out)
{
    char text[64];
    if (!value || length == 0 || length >= sizeof text)
        return FALSE;
    memcpy(text, value, length);
    text[length] = '\0';
    char *unit = NULL;
    out->length = g_ascii_strtod(text, &unit);
    if (unit == text || !isfinite(out->length))
        return FALSE;
    static const struct { const char *name; RsvgUnit unit; } units[] = {
        {"", RSVG_UNIT_PX}, {"px", RSVG_UNIT_PX}, {"%", RSVG_UNIT_PERCENT}, {"em", RSVG_UNIT_EM},
        {"ex", RSVG_UNIT_EX}, {"in", RSVG_UNIT_IN}, {"cm", RSVG_UNIT_CM}, {"mm", RSVG_UNIT_MM},
        {"pt", RSVG_UNIT_PT}, {"pc", RSVG_UNIT_PC}};
    for (size_t i = 0; i < G_N_ELEMENTS(units); ++i) {
        if (strcmp(unit, units[i].name) == 0) {
            out->unit = units[i].unit;
            if (units[i].unit == RSVG_UNIT_PERCENT)
                out->length /= 100;
            return TRUE;
        }
    }
    return FALSE;
}

static RsvgHandle *parse(const char *data, gsize size, GError **error)
{
    const char *end = data + size;
    const char *p = data;
    /* Past the XML declaration, comments, a DOCTYPE and white space, to the first element. */
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
        if (end - p >= 4 && strncmp(p, "<!--", 4) == 0) {
            const char *close = g_strstr_len(p, end - p, "-->");
            p = close ? close + 3 : end;
        } else if (end - p >= 2 && (strncmp(p, "<?", 2) == 0 || strncmp(p, "<!", 2) == 0)) {
            const char *close = memchr(p, '>', (size_t)(end - p));
            p = close ? close + 1 : end;
        } else {
            break;
        }
    }
    if (end - p < 5 || strncmp(p, "<svg", 4) != 0 ||
        (p[4] != ' ' && p[4] != '>' && p[4] != '\n' && p[4] != '\t' && p[4] != '\r' && p[4] != '/')) {
        g_set_error_literal(error, stand_in_error_quark(), 0, "the stand-in renderer found no <svg> root element");
        return NULL;
    }
    const char *tag_end = memchr(p, '>', (size_t)(end - p));
    if (!tag_end) {
        g_set_error_literal(error, stand_in_error_quark(), 0, "the <svg> element is not closed");
        return NULL;
    }
    const char *tag = p + 4;
    RsvgHandle *handle = g_object_new(RSVG_TYPE_HANDLE, NULL);
    size_t length = 0;
    const char *value = attribute(tag, tag_end, "width", &length);
    handle->has_width = parse_length(value, length, &handle->width);
    value = attribute(tag, tag_end, "height", &length);
    handle->has_height = parse_length(value, length, &handle->height);
    value = attribute(tag, tag_end, "viewBox", &length);
    if (value) {
        char text[128];
        if (length < sizeof text) {
            memcpy(text, value, length);
            text[length] = '\0';
            double v[4];
            char *q = text;
            int n = 0;
            for (; n < 4; ++n) {
                while (*q == ' ' || *q == ',')
                    ++q;
                char *next = NULL;
                v[n] = g_ascii_strtod(q, &next);
                if (next == q)
                    break;
                q = next;
            }
            if (n == 4 && v[2] > 0 && v[3] > 0) {
                handle->has_viewbox = TRUE;
                handle->viewbox = (RsvgRectangle){v[0], v[1], v[2], v[3]};
            }
        }
    }
    value = attribute(tag, tag_end, "fill", &length);
    if (value && length == 7 && value[0] == '#') {
        char hex[8];
        memcpy(hex, value, 7);
        hex[7] = '\0';
        const unsigned long rgb = strtoul(hex + 1, NULL, 16);
        handle->red = ((rgb >> 16) & 0xff) / 255.0;
        handle->green = ((rgb >> 8) & 0xff) / 255.0;
        handle->blue = (rgb & 0xff) / 255.0;
    }
    value = attribute(tag, tag_end, "stand-in-fault", &length);
    if (value && length < sizeof handle->fault) {
        memcpy(handle->fault, value, length);
        handle->fault[length] = '\0';
    }
    return handle;
}

const guint rsvg_major_version = LIBRSVG_MAJOR_VERSION;
const guint rsvg_minor_version = LIBRSVG_MINOR_VERSION;
const guint rsvg_micro_version = LIBRSVG_MICRO_VERSION;

RsvgHandle *rsvg_handle_new_from_data(const guint8 *data, gsize data_len, GError **error)
{
    return parse((const char *)data, data_len, error);
}

RsvgHandle *rsvg_handle_new_from_gfile_sync(GFile *file, RsvgHandleFlags flags, GCancellable *cancellable,
                                            GError **error)
{
    (void)flags;
    char *contents = NULL;
    gsize size = 0;
    if (!g_file_load_contents(file, cancellable, &contents, &size, NULL, error))
        return NULL;
    RsvgHandle *handle = parse(contents, size, error);
    g_free(contents);
    return handle;
}

RsvgHandle *rsvg_handle_new_from_file(const gchar *filename, GError **error)
{
    GFile *file = g_file_new_for_path(filename);
    RsvgHandle *handle = rsvg_handle_new_from_gfile_sync(file, RSVG_HANDLE_FLAGS_NONE, NULL, error);
    g_object_unref(file);
    return handle;
}

void rsvg_handle_set_dpi(RsvgHandle *handle, double dpi)
{
    if (dpi > 0)
        handle->dpi = dpi;
}

static gboolean to_pixels(const RsvgHandle *handle, RsvgLength length, double *out)
{
    switch (length.unit) {
    case RSVG_UNIT_PX: *out = length.length; return TRUE;
    case RSVG_UNIT_IN: *out = length.length * handle->dpi; return TRUE;
    case RSVG_UNIT_CM: *out = length.length * handle->dpi / 2.54; return TRUE;
    case RSVG_UNIT_MM: *out = length.length * handle->dpi / 25.4; return TRUE;
    case RSVG_UNIT_PT: *out = length.length * handle->dpi / 72; return TRUE;
    case RSVG_UNIT_PC: *out = length.length * handle->dpi / 6; return TRUE;
    default: return FALSE;
    }
}

gboolean rsvg_handle_get_intrinsic_size_in_pixels(RsvgHandle *handle, gdouble *out_width, gdouble *out_height)
{
    double width = 0, height = 0;
    if (!handle->has_width || !handle->has_height || !to_pixels(handle, handle->width, &width) ||
        !to_pixels(handle, handle->height, &height))
        return FALSE;
    *out_width = width;
    *out_height = height;
    return TRUE;
}

void rsvg_handle_get_intrinsic_dimensions(RsvgHandle *handle, gboolean *out_has_width, RsvgLength *out_width,
                                          gboolean *out_has_height, RsvgLength *out_height,
                                          gboolean *out_has_viewbox, RsvgRectangle *out_viewbox)
{
    /* As librsvg: a missing width or height is 100%. */
    const RsvgLength whole = {1, RSVG_UNIT_PERCENT};
    if (out_has_width) *out_has_width = handle->has_width;
    if (out_width) *out_width = handle->has_width ? handle->width : whole;
    if (out_has_height) *out_has_height = handle->has_height;
    if (out_height) *out_height = handle->has_height ? handle->height : whole;
    if (out_has_viewbox) *out_has_viewbox = handle->has_viewbox;
    if (out_viewbox) *out_viewbox = handle->viewbox;
}

gboolean rsvg_handle_get_geometry_for_layer(RsvgHandle *handle, const char *id, const RsvgRectangle *viewport,
                                            RsvgRectangle *out_ink_rect, RsvgRectangle *out_logical_rect,
                                            GError **error)
{
    (void)handle, (void)id, (void)viewport, (void)error;
    /* The stand-in draws nothing of its own, so a drawing without a size has no extent either. */
    const RsvgRectangle nothing = {0, 0, 0, 0};
    if (out_ink_rect) *out_ink_rect = nothing;
    if (out_logical_rect) *out_logical_rect = nothing;
    return TRUE;
}

static void grab_memory(void)
{
    /* Touched page by page, so that the memory is really taken and the worker's limit is met. */
    for (;;) {
        const size_t block = (size_t)64 << 20;
        char *p = malloc(block);
        if (!p)
            abort();
        for (size_t i = 0; i < block; i += 4096)
            p[i] = 1;
    }
}

gboolean rsvg_handle_render_document(RsvgHandle *handle, cairo_t *cr, const RsvgRectangle *viewport,
                                     GError **error)
{
    (void)error;
    if (strcmp(handle->fault, "abort") == 0)
        abort();
    if (strcmp(handle->fault, "hang") == 0)
        for (;;)
            g_usleep(G_USEC_PER_SEC);
    if (strcmp(handle->fault, "grab") == 0)
        grab_memory();
    cairo_save(cr);
    cairo_rectangle(cr, viewport->x, viewport->y, viewport->width, viewport->height);
    cairo_set_source_rgb(cr, handle->red, handle->green, handle->blue);
    cairo_fill(cr);
    cairo_restore(cr);
    return TRUE;
}
