/*
 * Reads an LV2 bundle's metadata through lilv and looks for installed bundles that declare the
 * same plug-in. readLv2Bundle settles on one plug-in, then collects its version and the range and
 * scale points of each writable parameter. It copies all of this into the returned info, so
 * nothing there depends on the lilv world, which is freed on return. findShadowingLv2Bundles uses
 * no lilv world and searches the manifests as text.
 */
#include "Lv2Bundle.h"
#include <lilv/lilv.h>
#include <algorithm>
#include <memory>

namespace mvx::host
{
namespace
{
// These deleters let unique_ptr free lilv's objects on every return path. The world has to outlive
// its nodes, so it is declared before them in readLv2Bundle and destroyed last.
struct WorldDeleter { void operator()(LilvWorld* w) const { lilv_world_free(w); } };
struct NodeDeleter { void operator()(LilvNode* n) const { lilv_node_free(n); } };
struct NodesDeleter { void operator()(LilvNodes* n) const { lilv_nodes_free(n); } };
using NodePtr = std::unique_ptr<LilvNode, NodeDeleter>;
using NodesPtr = std::unique_ptr<LilvNodes, NodesDeleter>;

// The fallback covers a missing value and one that is not a number. Integers are accepted too,
// since Turtle reads a bare 0 or 10 as an integer.
float floatOf(LilvWorld* world, const LilvNode* subject, const char* predicateUri, float fallback)
{
    NodePtr predicate { lilv_new_uri(world, predicateUri) };
    NodePtr value { lilv_world_get(world, subject, predicate.get(), nullptr) };
    if (value != nullptr && (lilv_node_is_float(value.get()) || lilv_node_is_int(value.get())))
        return lilv_node_as_float(value.get());
    return fallback;
}
} // namespace

Lv2BundleInfo readLv2Bundle(const juce::File& bundle, const juce::String& pluginUri)
{
    Lv2BundleInfo info;
    if (!bundle.isDirectory() || !bundle.getChildFile("manifest.ttl").existsAsFile())
    {
        info.error = "\"" + bundle.getFullPathName() + "\" is not an LV2 bundle (a folder with manifest.ttl).";
        return info;
    }

    std::unique_ptr<LilvWorld, WorldDeleter> world { lilv_world_new() };
    // lilv needs the closing slash to take the URI as that of a bundle folder.
    const auto path = juce::File::addTrailingSeparator(bundle.getFullPathName());
    NodePtr bundleUri { lilv_new_file_uri(world.get(), nullptr, path.toRawUTF8()) };
    // Loads this one bundle instead of everything installed, so the plug-ins listed below are its
    // own.
    lilv_world_load_bundle(world.get(), bundleUri.get());

    const LilvPlugins* plugins = lilv_world_get_all_plugins(world.get());
    const LilvPlugin* chosen = nullptr;
    LILV_FOREACH(plugins, i, plugins)
    {
        const LilvPlugin* p = lilv_plugins_get(plugins, i);
        const auto uri = juce::String::fromUTF8(lilv_node_as_uri(lilv_plugin_get_uri(p)));
        info.pluginUris.add(uri);
        // With no URI the first plug-in is held for now; the check for several plug-ins below
        // turns that choice down unless it is the only one.
        if (uri == pluginUri || (pluginUri.isEmpty() && chosen == nullptr))
            chosen = p;
    }
    if (info.pluginUris.isEmpty())
    {
        info.error = "The LV2 bundle \"" + bundle.getFullPathName() + "\" declares no plug-in.";
        return info;
    }
    if (pluginUri.isEmpty() && info.pluginUris.size() > 1)
    {
        info.error = "The LV2 bundle holds several plug-ins; choose one with --uri: " + info.pluginUris.joinIntoString(", ");
        return info;
    }
    if (chosen == nullptr)
    {
        info.error = "The LV2 bundle does not hold <" + pluginUri + ">; it holds " + info.pluginUris.joinIntoString(", ");
        return info;
    }

    const LilvNode* subject = lilv_plugin_get_uri(chosen);
    // Brings in the files that the manifest refers to for this plug-in. The release and parameter
    // queries below would miss whatever is stated only there.
    lilv_world_load_resource(world.get(), subject);
    NodePtr release { lilv_new_uri(world.get(), "http://usefulinc.com/ns/doap#release") };
    NodePtr revision { lilv_new_uri(world.get(), "http://usefulinc.com/ns/doap#revision") };
    // The version sits two steps away: the plug-in points to a release node, which holds the
    // revision. If either is missing the version is left unset and reading goes on.
    NodePtr releaseNode { lilv_world_get(world.get(), subject, release.get(), nullptr) };
    if (releaseNode != nullptr)
    {
        NodePtr text { lilv_world_get(world.get(), releaseNode.get(), revision.get(), nullptr) };
        if (text != nullptr)
            info.version = juce::String::fromUTF8(lilv_node_as_string(text.get()));
    }
    NodePtr writable { lilv_new_uri(world.get(), "http://lv2plug.in/ns/ext/patch#writable") };
    NodesPtr params { lilv_world_find_nodes(world.get(), subject, writable.get(), nullptr) };
    NodePtr scalePoint { lilv_new_uri(world.get(), "http://lv2plug.in/ns/lv2core#scalePoint") };
    NodePtr label { lilv_new_uri(world.get(), "http://www.w3.org/2000/01/rdf-schema#label") };
    NodePtr value { lilv_new_uri(world.get(), "http://www.w3.org/1999/02/22-rdf-syntax-ns#value") };
    if (params != nullptr)
    {
        LILV_FOREACH(nodes, i, params.get())
        {
            const LilvNode* p = lilv_nodes_get(params.get(), i);
            // Ranges are stored by URI, so a parameter without one could not be looked up.
            if (!lilv_node_is_uri(p))
                continue;
            Lv2Range r;
            r.minimum = floatOf(world.get(), p, "http://lv2plug.in/ns/lv2core#minimum", 0.0f);
            r.maximum = floatOf(world.get(), p, "http://lv2plug.in/ns/lv2core#maximum", 1.0f);
            // Without a declared default the middle of the range is used: 0..10 gives 5.
            r.defaultValue = floatOf(world.get(), p, "http://lv2plug.in/ns/lv2core#default", (r.minimum + r.maximum) * 0.5f);
            NodesPtr points { lilv_world_find_nodes(world.get(), p, scalePoint.get(), nullptr) };
            if (points != nullptr)
            {
                LILV_FOREACH(nodes, j, points.get())
                {
                    const LilvNode* point = lilv_nodes_get(points.get(), j);
                    NodePtr l { lilv_world_get(world.get(), point, label.get(), nullptr) };
                    NodePtr v { lilv_world_get(world.get(), point, value.get(), nullptr) };
                    // A point needs both its label and its value; one with only half is left out.
                    if (l != nullptr && v != nullptr)
                        r.scalePoints.emplace_back(juce::String::fromUTF8(lilv_node_as_string(l.get())), lilv_node_as_float(v.get()));
                }
                // normalisedForText takes a point's place in this list as its step number, so the
                // points must rise by value whatever order lilv gives them in.
                std::sort(r.scalePoints.begin(), r.scalePoints.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
            }
            // The key is the bare URI; host ids put "des:" in front, which normalisedForText
            // removes before its lookup.
            info.ranges[juce::String::fromUTF8(lilv_node_as_uri(p))] = r;
        }
    }
    info.ok = true;
    return info;
}

juce::StringArray findShadowingLv2Bundles(const juce::File& bundle, const juce::String& pluginUri)
{
    juce::StringArray found;
    // The angle brackets stop a match inside a longer URI: "<urn:x>" is not found in
    // "<urn:x:more>".
    const auto needle = "<" + pluginUri + ">";
    for (auto folder : { "~/.lv2", "/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib64/lv2", "/usr/local/lib64/lv2" })
    {
        const juce::File dir(folder); // JUCE expands "~"
        if (!dir.isDirectory())
            continue;
        // Looks only at the direct subfolders, one bundle each, without going deeper.
        for (const auto& other : dir.findChildFiles(juce::File::findDirectories, false, "*"))
        {
            // The bundle may itself be installed in one of these folders and must not be reported
            // as its own rival.
            if (other == bundle)
                continue;
            const auto manifest = other.getChildFile("manifest.ttl");
            if (manifest.existsAsFile() && manifest.loadFileAsString().contains(needle))
                found.add(other.getFullPathName());
        }
    }
    return found;
}
} // namespace mvx::host
