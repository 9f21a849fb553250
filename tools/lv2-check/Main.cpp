// mvx-lv2-check: the built LV2 bundle as a host that is not JUCE sees it. lilv reads the bundle and
// instantiates the plug-in; the parameters are set and read back through the LV2 interfaces only
// (patch:Set messages on the control port, the state interface, the notify port). Checks, for every
// row of the parameter table: the declared range, default, kind and unit; for every choice and
// switch, that each scale point is the plain value the plug-in shows its label for, inside the
// range, and that sending it selects that choice; and that a restored state reports its values to
// the host. Usage: mvx-lv2-check <Morvessa Pro.lv2>; prints one line per fault and exits 1.
// mvx-lv2-check --save-state <Morvessa Pro.lv2> <state blob> <folder> restores a state blob (as
// mvx-preset-state writes it) into an instance and saves that as lilv saves a host's state, a folder
// that jalv -l and other lilv hosts load.
#include "processor/model/Parameters.h"
#include <juce_core/juce_core.h>
#include <lilv/lilv.h>
// the LV2 headers are C; their macros trip GCC's C++ warnings
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr const char* kUri = "https://quellin.com/plugins/morvessa-pro";
constexpr double kRate = 48000.0;
constexpr uint32_t kFrames = 64;

int faults = 0;
void fault(const juce::String& s)
{
    std::fprintf(stderr, "mvx-lv2-check: %s\n", s.toRawUTF8());
    ++faults;
}

struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                              auto& ids = static_cast<UridMap*>(h)->ids;
                              return ids.emplace(uri, (LV2_URID) ids.size() + 1).first->second;
                          } };
    LV2_URID_Unmap unmapFeature { this, [](LV2_URID_Unmap_Handle h, LV2_URID urid) -> const char* {
                                     for (const auto& [uri, id] : static_cast<UridMap*>(h)->ids)
                                         if (id == urid)
                                             return uri.c_str();
                                     return nullptr;
                                 } };
    LV2_URID operator()(const char* uri) { return feature.map(this, uri); }
};

// ---- what the bundle declares -----------------------------------------------------------------
struct Declared
{
    bool found = false;
    float minimum = NAN, maximum = NAN, def = NAN;
    bool integer = false, enumeration = false, toggled = false;
    juce::String type;   // the value type's URI (rdfs:range)
    juce::String unit;   // the unit's URI, or the symbol of a unit described in place
    std::vector<std::pair<juce::String, float>> points;
};

struct World
{
    LilvWorld* world = lilv_world_new();
    ~World() { lilv_world_free(world); }
    LilvNode* uri(const char* u) { return lilv_new_uri(world, u); }
};

float floatOf(const LilvNode* n) { return n != nullptr && (lilv_node_is_float(n) || lilv_node_is_int(n)) ? lilv_node_as_float(n) : NAN; }

Declared declared(World& w, const char* property)
{
    Declared d;
    LilvNode* p = w.uri(property);
    auto get = [&](const char* predicate) {
        LilvNode* pred = w.uri(predicate);
        LilvNode* v = lilv_world_get(w.world, p, pred, nullptr);
        lilv_node_free(pred);
        return v;
    };
    auto ask = [&](const char* predicate, const char* object) {
        LilvNode* pred = w.uri(predicate);
        LilvNode* obj = w.uri(object);
        const bool yes = lilv_world_ask(w.world, p, pred, obj);
        lilv_node_free(pred);
        lilv_node_free(obj);
        return yes;
    };
    for (auto [predicate, field] : { std::pair { LV2_CORE__minimum, &d.minimum }, std::pair { LV2_CORE__maximum, &d.maximum },
                                     std::pair { LV2_CORE__default, &d.def } })
    {
        LilvNode* v = get(predicate);
        *field = floatOf(v);
        d.found = d.found || v != nullptr;
        lilv_node_free(v);
    }
    if (LilvNode* range = get(LILV_NS_RDFS "range"))
    {
        d.type = lilv_node_as_uri(range);
        lilv_node_free(range);
    }
    d.integer = ask(LV2_CORE__portProperty, LV2_CORE__integer);
    d.enumeration = ask(LV2_CORE__portProperty, LV2_CORE__enumeration);
    d.toggled = ask(LV2_CORE__portProperty, LV2_CORE__toggled);
    if (LilvNode* unit = get(LV2_UNITS__unit))
    {
        if (lilv_node_is_uri(unit))
            d.unit = lilv_node_as_uri(unit);
        else
        {
            LilvNode* symbolPredicate = w.uri(LV2_UNITS__symbol);
            if (LilvNode* symbol = lilv_world_get(w.world, unit, symbolPredicate, nullptr))
            {
                d.unit = lilv_node_as_string(symbol);
                lilv_node_free(symbol);
            }
            lilv_node_free(symbolPredicate);
        }
        lilv_node_free(unit);
    }
    LilvNode* scalePoint = w.uri(LV2_CORE__scalePoint);
    LilvNode* label = w.uri(LILV_NS_RDFS "label");
    LilvNode* value = w.uri(LILV_NS_RDF "value");
    if (LilvNodes* points = lilv_world_find_nodes(w.world, p, scalePoint, nullptr))
    {
        LILV_FOREACH(nodes, i, points)
        {
            const LilvNode* point = lilv_nodes_get(points, i);
            LilvNode* l = lilv_world_get(w.world, point, label, nullptr);
            LilvNode* v = lilv_world_get(w.world, point, value, nullptr);
            d.points.emplace_back(l != nullptr ? juce::String::fromUTF8(lilv_node_as_string(l)) : juce::String(), floatOf(v));
            lilv_node_free(l);
            lilv_node_free(v);
        }
        lilv_nodes_free(points);
    }
    std::sort(d.points.begin(), d.points.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (auto* n : { scalePoint, label, value, p })
        lilv_node_free(n);
    return d;
}

juce::String expectedUnit(const char* unit)
{
    static const std::map<juce::String, juce::String> uris = {
        { "dB", LV2_UNITS__db }, { "Hz", LV2_UNITS__hz }, { "ms", LV2_UNITS__ms }, { "s", LV2_UNITS__s },
        { "%", LV2_UNITS__pc },  { "ct", LV2_UNITS__cent }, { "st", LV2_UNITS__semitone12TET },
    };
    const auto it = uris.find(unit);
    return it != uris.end() ? it->second : juce::String(unit);
}

// Every row: range, default, kind, unit and, for choices and switches, the points.
void checkDeclarations(World& w)
{
    for (int i = 0; i < mvx::kNumParams; ++i)
    {
        const auto& row = mvx::kParamInfo[i];
        const auto d = declared(w, (juce::String(kUri) + ":" + row.id).toRawUTF8());
        const juce::String name = row.id;
        if (!d.found)
        {
            fault(name + ": not declared");
            continue;
        }
        if (d.minimum != row.min || d.maximum != row.max)
            fault(name + ": range " + juce::String(d.minimum) + " .. " + juce::String(d.maximum) + ", the table's "
                  + juce::String(row.min) + " .. " + juce::String(row.max));
        if (!(std::abs(d.def - mvx::param::defaultValue(i)) <= 1e-6f * (1.0f + std::abs(d.def))))
            fault(name + ": default " + juce::String(d.def));
        const bool whole = row.type != mvx::ParamType::continuous;
        if (d.integer != whole || d.enumeration != (row.type == mvx::ParamType::choice)
            || d.toggled != (row.type == mvx::ParamType::toggle))
            fault(name + ": kind declared as integer " + juce::String((int) d.integer) + ", enumeration "
                  + juce::String((int) d.enumeration) + ", toggled " + juce::String((int) d.toggled));
        const juce::String type = row.type == mvx::ParamType::continuous ? LV2_ATOM__Float
                                : row.type == mvx::ParamType::toggle   ? LV2_ATOM__Bool
                                                                       : LV2_ATOM__Int;
        if (d.type != type)
            fault(name + ": value type <" + d.type + ">, expected <" + type + ">");
        if (d.unit != expectedUnit(row.unit))
            fault(name + ": unit <" + d.unit + ">, expected <" + expectedUnit(row.unit) + ">");

        const bool pointed = row.type == mvx::ParamType::choice || row.type == mvx::ParamType::toggle;
        const int count = row.type == mvx::ParamType::toggle ? 2 : mvx::param::choiceNames(i).size();
        if (!pointed)
        {
            if (!d.points.empty())
                fault(name + ": " + juce::String((int) d.points.size()) + " scale points on a " + (whole ? "whole" : "continuous")
                      + " number");
            continue;
        }
        if ((int) d.points.size() != count)
            fault(name + ": " + juce::String((int) d.points.size()) + " scale points for " + juce::String(count) + " choices");
        for (const auto& [label, value] : d.points)
        {
            if (!(value >= row.min && value <= row.max))
                fault(name + ": \"" + label + "\" at " + juce::String(value) + ", outside the range");
            else if (mvx::param::valueToText(i, value) != label)
                fault(name + ": \"" + label + "\" at " + juce::String(value) + ", where the plug-in shows \""
                      + mvx::param::valueToText(i, value) + "\"");
        }
    }
}

// ---- the plug-in through lilv --------------------------------------------------------------
struct Instance
{
    UridMap& map;
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* state = nullptr;
    float audio[2][kFrames] {};
    std::vector<float> controls;
    alignas(8) uint8_t input[1 << 16] {};
    alignas(8) uint8_t output[1 << 16] {};
    uint32_t inPort = UINT32_MAX, outPort = UINT32_MAX;
    int32_t maxBlock = (int32_t) kFrames, sequenceSize = (int32_t) sizeof(output);
    LV2_Atom_Forge forge {};
    LV2_Options_Option options[3] {};
    LV2_Feature mapFeature {}, optionsFeature {}, boundedFeature {};

    Instance(World& w, const LilvPlugin* plugin, UridMap& m) : map(m)
    {
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), map(LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), map(LV2_ATOM__Int), &sequenceSize };
        mapFeature = { LV2_URID__map, &map.feature };
        optionsFeature = { LV2_OPTIONS__options, options };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
        instance = lilv_plugin_instantiate(plugin, kRate, features);
        if (instance == nullptr)
            return;
        LilvNode* atomPort = w.uri(LV2_ATOM__AtomPort);
        LilvNode* audioPort = w.uri(LV2_CORE__AudioPort);
        LilvNode* inputPort = w.uri(LV2_CORE__InputPort);
        int audioIndex = 0;
        controls.assign(lilv_plugin_get_num_ports(plugin), 0.0f);
        for (uint32_t p = 0; p < lilv_plugin_get_num_ports(plugin); ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            const bool in = lilv_port_is_a(plugin, port, inputPort);
            if (lilv_port_is_a(plugin, port, atomPort))
            {
                lilv_instance_connect_port(instance, p, in ? (void*) input : (void*) output);
                (in ? inPort : outPort) = p;
            }
            else if (lilv_port_is_a(plugin, port, audioPort))
                lilv_instance_connect_port(instance, p, audio[std::min(audioIndex++, 1)]);
            else
            {
                LilvNode* def = nullptr;
                lilv_port_get_range(plugin, port, &def, nullptr, nullptr);
                controls[p] = def != nullptr ? lilv_node_as_float(def) : 0.0f;
                lilv_node_free(def);
                lilv_instance_connect_port(instance, p, &controls[p]);
            }
        }
        for (auto* n : { atomPort, audioPort, inputPort })
            lilv_node_free(n);
        state = (const LV2_State_Interface*) lilv_instance_get_extension_data(instance, LV2_STATE__interface);
        lv2_atom_forge_init(&forge, &map.feature);
        lilv_instance_activate(instance);
    }
    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    struct Set
    {
        LV2_URID property;
        float value;
        juce::String type;   // the declared value type, in which a host sends it
    };

    // Runs one block with these patch:Set messages (plain values) and returns what the plug-in
    // reported on its notify port, by parameter URID.
    std::map<LV2_URID, float> run(const std::vector<Set>& sets)
    {
        lv2_atom_forge_set_buffer(&forge, input, sizeof(input));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const auto& [property, value, type] : sets)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &object, 0, map(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge, map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, property);
            lv2_atom_forge_key(&forge, map(LV2_PATCH__value));
            if (type == LV2_ATOM__Int)
                lv2_atom_forge_int(&forge, (int32_t) std::lround(value));
            else if (type == LV2_ATOM__Bool)
                lv2_atom_forge_bool(&forge, value >= 0.5f);
            else
                lv2_atom_forge_float(&forge, value);
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(output);
        out->atom.type = map(LV2_ATOM__Sequence);
        out->atom.size = sizeof(output) - sizeof(LV2_Atom);
        lilv_instance_run(instance, kFrames);

        std::map<LV2_URID, float> reported;
        LV2_ATOM_SEQUENCE_FOREACH(out, ev)
        {
            if (!lv2_atom_forge_is_object_type(&forge, ev->body.type))
                continue;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            if (obj->body.otype != map(LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(obj, map(LV2_PATCH__property), &property, map(LV2_PATCH__value), &value, 0);
            if (property != nullptr && value != nullptr && property->type == map(LV2_ATOM__URID) && value->type == map(LV2_ATOM__Float))
                reported[reinterpret_cast<const LV2_Atom_URID*>(property)->body] = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
        }
        return reported;
    }

    struct Stored
    {
        UridMap* map;
        std::map<LV2_URID, std::vector<char>> values;
        std::map<LV2_URID, uint32_t> types;
    };

    // The state as the plug-in stores it through the state interface.
    Stored save()
    {
        Stored s { &map, {}, {} };
        state->save(lilv_instance_get_handle(instance),
                    [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) {
                        auto* s = static_cast<Stored*>(h);
                        s->values[key].assign((const char*) value, (const char*) value + size);
                        s->types[key] = type;
                        return LV2_STATE_SUCCESS;
                    },
                    &s, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return s;
    }

    void restore(Stored& s)
    {
        state->restore(lilv_instance_get_handle(instance),
                       [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
                           auto* s = static_cast<Stored*>(h);
                           const auto it = s->values.find(key);
                           if (it == s->values.end())
                               return nullptr;
                           *size = it->second.size();
                           *type = s->types[key];
                           *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                           return it->second.data();
                       },
                       &s, 0, nullptr);
    }
};

// The plug-in's saved parameter values: its state string holds JUCE's base64 of the state blob.
std::map<juce::String, float> savedParameters(const Instance::Stored& s)
{
    std::map<juce::String, float> values;
    for (const auto& [key, bytes] : s.values)
    {
        if (bytes.empty())
            continue;
        juce::MemoryBlock blob;
        if (!blob.fromBase64Encoding(juce::String::fromUTF8(bytes.data())) || blob.getSize() <= 8)
            continue;
        const auto xml = juce::parseXML(juce::String::fromUTF8((const char*) blob.getData() + 8, (int) blob.getSize() - 9));
        if (xml == nullptr)
            continue;
        if (auto* params = xml->getChildByName("Params"))
            for (auto* p : params->getChildIterator())
                values[p->getStringAttribute("id")] = (float) p->getDoubleAttribute("v");
    }
    return values;
}

LV2_URID propertyOf(UridMap& map, int index) { return map((juce::String(kUri) + ":" + mvx::kParamInfo[index].id).toRawUTF8()); }

// Sends each choice's and switch's scale points and reads back which choice the plug-in holds.
void checkChoicesThroughHost(World& w, const LilvPlugin* plugin, UridMap& map)
{
    Instance host(w, plugin, map);
    if (host.instance == nullptr || host.state == nullptr || host.inPort == UINT32_MAX || host.outPort == UINT32_MAX)
    {
        fault("the plug-in does not instantiate through lilv with a state interface and atom ports");
        return;
    }
    std::map<int, Declared> rows;
    size_t most = 0;
    for (int i = 0; i < mvx::kNumParams; ++i)
        if (mvx::kParamInfo[i].type == mvx::ParamType::choice || mvx::kParamInfo[i].type == mvx::ParamType::toggle)
        {
            rows[i] = declared(w, (juce::String(kUri) + ":" + mvx::kParamInfo[i].id).toRawUTF8());
            most = std::max(most, rows[i].points.size());
        }
    // point k of every row in one block, from the last point down so that each is a change
    for (size_t k = most; k-- > 0;)
    {
        std::vector<Instance::Set> sets;
        for (const auto& [i, d] : rows)
            if (k < d.points.size())
                sets.push_back({ propertyOf(map, i), d.points[k].second, d.type });
        host.run(sets);
        const auto saved = savedParameters(host.save());
        for (const auto& [i, d] : rows)
        {
            if (k >= d.points.size())
                continue;
            const auto it = saved.find(mvx::kParamInfo[i].id);
            const float held = it != saved.end() ? it->second : NAN;
            if (mvx::param::valueToText(i, held) != d.points[k].first || !(std::isfinite(held)))
                fault(juce::String(mvx::kParamInfo[i].id) + ": sending \"" + d.points[k].first + "\" ("
                      + juce::String(d.points[k].second) + ") leaves the plug-in at " + juce::String(held) + " (\""
                      + mvx::param::valueToText(i, held) + "\")");
        }
    }
}

// A state saved from one instance and restored into a fresh one: the fresh one reports, on its
// notify port, every value that differs from its defaults, as the plain value it holds.
void checkRestoreReports(World& w, const LilvPlugin* plugin, UridMap& map)
{
    const std::vector<std::pair<const char*, float>> changes = {
        { "volume", -20.0f }, { "voiceMode", 1.0f }, { "filtType", 5.0f }, { "filtCutoff", 440.0f },
        { "limOn", 0.0f },    { "voices", 10.0f },  { "dlyDiv", 15.0f },  { "transpose", -7.0f },
    };
    Instance first(w, plugin, map), second(w, plugin, map);
    if (first.instance == nullptr || second.instance == nullptr || first.state == nullptr)
        return;   // reported above
    std::vector<Instance::Set> sets;
    for (const auto& [id, v] : changes)
        sets.push_back({ propertyOf(map, mvx::paramIndex(id)), v,
                         declared(w, (juce::String(kUri) + ":" + id).toRawUTF8()).type });
    first.run(sets);
    auto stored = first.save();
    second.run({});
    second.restore(stored);
    const auto reported = second.run({});
    for (const auto& [id, v] : changes)
    {
        const auto it = reported.find(propertyOf(map, mvx::paramIndex(id)));
        if (it == reported.end())
            fault(juce::String(id) + ": the restored value is not reported to the host");
        else if (std::abs(it->second - v) > 1e-3f * (1.0f + std::abs(v)))
            fault(juce::String(id) + ": the host is told " + juce::String(it->second) + " after restoring " + juce::String(v));
    }
}
} // namespace

// The plug-in's own state blob into a fresh instance, saved by lilv into a state folder.
int saveState(World& w, const LilvPlugin* plugin, const char* blobPath, const char* folderPath)
{
    juce::MemoryBlock blob;
    if (!juce::File::getCurrentWorkingDirectory().getChildFile(blobPath).loadFileAsData(blob))
    {
        std::fprintf(stderr, "mvx-lv2-check: cannot read %s\n", blobPath);
        return 1;
    }
    UridMap map;
    Instance host(w, plugin, map);
    if (host.instance == nullptr || host.state == nullptr)
        return 1;
    host.run({});
    // JUCE's LV2 plug-ins keep their state as one base64 string property
    Instance::Stored stored = host.save();
    for (auto& [key, bytes] : stored.values)
    {
        const auto text = blob.toBase64Encoding();
        bytes.assign(text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8() + 1);
    }
    host.restore(stored);
    host.run({});
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(folderPath);
    folder.createDirectory();
    LilvState* state = lilv_state_new_from_instance(plugin, host.instance, &map.feature, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                    nullptr);
    const int failed = state == nullptr
                    || lilv_state_save(w.world, &map.feature, &map.unmapFeature, state, nullptr,
                                       folder.getFullPathName().toRawUTF8(), "state.ttl");
    lilv_state_free(state);
    if (failed)
        std::fprintf(stderr, "mvx-lv2-check: lilv could not save the state into %s\n", folderPath);
    return failed ? 1 : 0;
}

int main(int argc, char** argv)
{
    const bool save = argc == 5 && juce::String(argv[1]) == "--save-state";
    if (argc != 2 && !save)
    {
        std::fputs("usage: mvx-lv2-check <Morvessa Pro.lv2>\n"
                   "       mvx-lv2-check --save-state <Morvessa Pro.lv2> <state blob> <folder>\n",
                   stderr);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    World w;
    const auto bundle = juce::File::addTrailingSeparator(
        juce::File::getCurrentWorkingDirectory().getChildFile(argv[save ? 2 : 1]).getFullPathName());
    LilvNode* bundleUri = lilv_new_file_uri(w.world, nullptr, bundle.toRawUTF8());
    lilv_world_load_bundle(w.world, bundleUri);
    lilv_node_free(bundleUri);
    LilvNode* uri = w.uri(kUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), uri);
    if (plugin == nullptr)
    {
        std::fprintf(stderr, "mvx-lv2-check: %s does not declare <%s>\n", bundle.toRawUTF8(), kUri);
        return 1;
    }
    lilv_world_load_resource(w.world, uri);
    lilv_node_free(uri);
    if (save)
        return saveState(w, plugin, argv[3], argv[4]);

    UridMap map;
    checkDeclarations(w);
    checkChoicesThroughHost(w, plugin, map);
    checkRestoreReports(w, plugin, map);
    if (faults > 0)
        return 1;
    std::puts("mvx-lv2-check: every parameter's range, default, kind and unit as the table has them; every choice and "
              "switch selected by its scale points through patch:Set; a restored state reported to the host");
    return 0;
}
