// The real audio and video devices of the machine, through GStreamer's device monitor.

#include "orvelmedia.h"

#include <gst/gst.h>

// Asks a GstDeviceMonitor once for cameras, audio inputs and audio outputs, and turns each usable
// one into a pair of display name and id, filed under its kind. The id's prefix says how to open
// the device: v4l2:, pulse: or alsa:.
KaLiveDeviceMap orvelSystemDevices()
{
    KaLiveDeviceMap map;
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    for (GList *l = devices; l; l = l->next) {
        GstDevice *dev = GST_DEVICE(l->data);
        gchar *name = gst_device_get_display_name(dev);
        const QString display = QString::fromUtf8(name);
        g_free(name);
        GstStructure *props = gst_device_get_properties(dev);
        QString path;
        if (props) {
            // The first key that holds a string wins. A camera depends on this path, while an
            // audio device has it replaced below as soon as its element can be created.
            for (const char *key : {"api.v4l2.path", "device.path", "alsa.device", "udev-probed"}) {
                if (const gchar *v = gst_structure_get_string(props, key)) {
                    path = QString::fromUtf8(v);
                    break;
                }
            }
            gst_structure_free(props);
        }
        const bool video = gst_device_has_classes(dev, "Video/Source");
        const bool source = gst_device_has_classes(dev, "Audio/Source");
        const bool sink = gst_device_has_classes(dev, "Audio/Sink");
        gchar *elementName = nullptr;
        if (!video) {
            // Pulse devices carry their name in the "device" property of the element.
            GstElement *e = gst_device_create_element(dev, nullptr);
            if (e) {
                // Asking GObject for a property the class lacks only logs a warning, so
                // elementName stays null for such elements.
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), "device"))
                    g_object_get(e, "device", &elementName, nullptr);
                const QString factory = QString::fromUtf8(GST_OBJECT_NAME(gst_element_get_factory(e)));
                path = (factory.startsWith(QLatin1String("pulse")) ? QStringLiteral("pulse:") : QStringLiteral("alsa:"))
                       + QString::fromUtf8(elementName ? elementName : "");
                g_free(elementName);
                gst_object_unref(e);
            }
        }
        // section(':', 1) is all that follows the first colon: "alsa:hw:1,0" gives "hw:1,0" and is
        // kept, while a bare "alsa:" gives nothing and the device is dropped.
        if (video && path.startsWith(QLatin1String("/dev/video")))
            map[KaLiveCamera].append({display, QStringLiteral("v4l2:") + path});
        else if (source && path.contains(QLatin1Char(':')) && path.section(QLatin1Char(':'), 1).size() > 0)
            map[KaLiveMicrophone].append({display, path});
        else if (sink && path.contains(QLatin1Char(':')) && path.section(QLatin1Char(':'), 1).size() > 0)
            map[KaLiveSpeaker].append({display, path});
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return map;
}

