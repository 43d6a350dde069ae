#pragma once

// The Debian libraries under test code that are not built with the thread
// checker: cpp-httplib (the stand-in servers), GLib, GObject and GIO (the
// D-Bus backends), GStreamer, the plugins the tests use, liborc, the PNG
// and JPEG decoders the plugins call and the PulseAudio client (the camera
// and the recorder). Each line names one
// library. Their own locks and inlined synchronisation are invisible to
// it, so memory they hand between their threads looks raced. Their
// interceptor calls are left unchecked; every access made by our own code,
// on any thread, is still checked. One list, returned by the one
// `__tsan_default_suppressions` of each test program.
namespace KovoTest {

inline constexpr const char* kUninstrumentedLibraries =
    "called_from_lib:libcpp-httplib.so*\n"
    "called_from_lib:libglib-2.0.so\n"
    "called_from_lib:libgobject-2.0.so\n"
    "called_from_lib:libgio-2.0.so\n"
    "called_from_lib:libgstreamer-1.0.so\n"
    "called_from_lib:libgstbase-1.0.so\n"
    "called_from_lib:libgstapp-1.0.so\n"
    "called_from_lib:libgstvideo-1.0.so\n"
    "called_from_lib:libgstaudio-1.0.so\n"
    "called_from_lib:libgstpbutils-1.0.so\n"
    "called_from_lib:libgsttag-1.0.so\n"
    "called_from_lib:libgstriff-1.0.so\n"
    "called_from_lib:libgstallocators-1.0.so\n"
    "called_from_lib:libgstcoreelements.so\n"
    "called_from_lib:libgstapp.so\n"
    "called_from_lib:libgstplayback.so\n"
    "called_from_lib:libgsttypefindfunctions.so\n"
    "called_from_lib:libgstpng.so\n"
    "called_from_lib:libgstjpeg.so\n"
    "called_from_lib:libgstimagefreeze.so\n"
    "called_from_lib:libgstvideoconvertscale.so\n"
    "called_from_lib:libgstvideotestsrc.so\n"
    "called_from_lib:libgstaudiotestsrc.so\n"
    "called_from_lib:libgstaudioconvert.so\n"
    "called_from_lib:libgstaudioresample.so\n"
    "called_from_lib:libgstwavenc.so\n"
    "called_from_lib:libgstpulseaudio.so\n"
    "called_from_lib:libgstvideo4linux2.so\n"
    "called_from_lib:liborc-0.4.so.0\n"
    "called_from_lib:libpng16.so.16\n"
    "called_from_lib:libjpeg.so.62\n"
    "called_from_lib:libpulse.so.0\n"
    "called_from_lib:libpulsecommon-\n";

}  // namespace KovoTest
