#include "platform/gtk/gtk_view_layer.hpp"

namespace tessaline::platform::gtk {
namespace {

constexpr const char* input_region_key = "tessaline-layer-input";

// The boxes of the views in sight; every other point of the layer lets the pointer through.
// Kept by the widget, which gives it to its window again whenever that is made anew.
void shape_input(GtkWidget* layer) {
    cairo_region_t* region = cairo_region_create();
    GList* children = gtk_container_get_children(GTK_CONTAINER(layer));
    for (GList* l = children; l; l = l->next) {
        auto* child = GTK_WIDGET(l->data);
        if (!gtk_widget_get_mapped(child)) continue;
        GtkAllocation box;
        gtk_widget_get_allocation(child, &box);
        cairo_region_union_rectangle(region, &box);
    }
    g_list_free(children);
    // Views are laid out again many times a second while pages load: GDK is asked only when
    // the region changes.
    auto* last = static_cast<cairo_region_t*>(g_object_get_data(G_OBJECT(layer), input_region_key));
    if (last && cairo_region_equal(last, region)) {
        cairo_region_destroy(region);
        return;
    }
    gtk_widget_input_shape_combine_region(layer, region);
    g_object_set_data_full(G_OBJECT(layer), input_region_key, region,
                           [](gpointer r) { cairo_region_destroy(static_cast<cairo_region_t*>(r)); });
}

// Asked of the view's parent at the time: a view taken out of the layer no longer shapes it.
void reshape_parent(GtkWidget* view) {
    GtkWidget* layer = gtk_widget_get_parent(view);
    if (layer && GTK_IS_FIXED(layer)) shape_input(layer);
}

}  // namespace

GtkWidget* new_view_layer() {
    GtkWidget* layer = gtk_fixed_new();
    // A window of its own, whose input region the widget keeps and gives to each window it makes.
    gtk_widget_set_has_window(layer, TRUE);
    shape_input(layer);
    return layer;
}

void put_in_view_layer(GtkWidget* layer, GtkWidget* view, int x, int y) {
    gtk_fixed_put(GTK_FIXED(layer), view, x, y);
    // A view's map and unmap come after its flag changed, its allocation after its box did.
    g_signal_connect(view, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) { reshape_parent(widget); }), nullptr);
    g_signal_connect(view, "unmap", G_CALLBACK(+[](GtkWidget* widget, gpointer) { reshape_parent(widget); }), nullptr);
    g_signal_connect(view, "size-allocate",
                     G_CALLBACK(+[](GtkWidget* widget, GdkRectangle*, gpointer) { reshape_parent(widget); }), nullptr);
    gtk_widget_show(view);
}

}  // namespace tessaline::platform::gtk
