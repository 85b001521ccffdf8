/*
 * Makes the benchmark's rows from a seed and turns rows into records and records into comparison
 * keys. All random choices come from one generator in a fixed order, so adding, dropping or moving
 * a draw changes the rows that follow. Names are deliberately typed in mixed case, and item_key
 * folds the case again so that such variants compare equal.
 */
#include "dataset.h"

#include <cstring>

namespace homeinv::bench {

namespace {

const char* const kRooms[] = {
    "Kitchen",    "Living Room",  "Dining Room",  "Bedroom",     "Master Bedroom",
    "Guest Room", "Bathroom",     "Hall",         "Study",       "Office",
    "Garage",     "Attic",        "Basement",     "Cellar",      "Laundry",
    "Pantry",     "Nursery",      "Playroom",     "Workshop",    "Shed",
    "Porch",      "Patio",        "Conservatory", "Library",     "Music Room",
    "Den",        "Loft",         "Utility Room", "Boot Room",   "Landing",
    "Games Room", "Sun Room",     "Closet",       "Wine Cellar", "Gym",
    "Studio",     "Summer House", "Boathouse",    "Barn",        "Stable",
};

const char* const kAdjectives[] = {
    "Oak",      "Pine",    "Walnut",  "Leather", "Glass",  "Silver",  "Antique", "Electric",
    "Portable", "Large",   "Small",   "Old",     "New",    "Red",     "Blue",    "Green",
    "White",    "Black",   "Brass",   "Steel",   "Cast",   "Folding", "Wooden",  "Cordless",
    "Vintage",  "Digital", "Ceramic", "Copper",  "Marble", "Woven",
};

const char* const kNouns[] = {
    "Table",  "Chair",   "Lamp",    "Clock",    "Mirror", "Rug",     "Cabinet", "Desk",
    "Sofa",   "Bed",     "Drill",   "Saw",      "Kettle", "Toaster", "Radio",   "Camera",
    "Guitar", "Piano",   "Bicycle", "Vase",     "Bowl",   "Teapot",  "Chest",   "Shelf",
    "Stool",  "Printer", "Monitor", "Computer", "Fridge", "Freezer", "Heater",  "Fan",
    "Mixer",  "Blender", "Iron",    "Hoover",   "Ladder", "Mower",   "Tent",    "Painting",
};

// The table is taken by reference, so N follows from its length and a name can be added without
// changing a count.
template <std::size_t N>
const char* pick(Rng& rng, const char* const (&list)[N]) {
    return list[rng.below(N)];
}

// Types a name the way people do: mostly as written, sometimes all capitals or all small letters.
std::string typed(std::string s, Rng& rng) {
    // Of the eight values, 0 gives capitals, 1 small letters and the other six leave the name as
    // it is.
    std::uint64_t r = rng.below(8);
    if (r == 0)
        for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    else if (r == 1)
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
}

}  // namespace

std::string make_description(Rng& rng) {
    std::string s = pick(rng, kAdjectives);
    s += ' ';
    s += pick(rng, kNouns);
    s += ' ';
    s += std::to_string(rng.below(100000));
    // 35 is the number of bytes item_key takes from ITEM. The present words give at most 8 + 1 + 8
    // + 1 + 5 = 23, so the cut matters for longer words.
    if (s.size() > 35) s.resize(35);
    return s;
}

std::vector<Row> make_rows(std::size_t n, std::uint64_t seed) {
    Rng rng(seed);
    std::vector<Row> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The first row has no earlier one to repeat. At this point rows holds exactly i rows, so
        // an index below i is valid.
        if (i > 0 && rng.below(100) == 0) {  // an exact duplicate of an earlier item
            rows.push_back(rows[rng.below(i)]);
            continue;
        }
        Row row;
        std::string room = pick(rng, kRooms);
        // 0 leaves the room without a number, and 1 to 5 give names such as "Kitchen 3".
        std::uint64_t number = rng.below(6);
        if (number > 0) {
            room += ' ';
            room += static_cast<char>('0' + number);
        }
        row.room = typed(room, rng);
        row.item = typed(make_description(rng), rng);
        // One value in ten, on average, is drawn from the range up to 9,999,999 and the others
        // stay below 5,000.
        row.value = static_cast<std::int64_t>(rng.below(10) == 0 ? rng.below(10'000'000) : rng.below(5000));
        if (rng.below(10) < 7) {
            static const char kAlnum[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
            // The - 1 keeps the string's closing null out of the draw. Three rows in ten, on
            // average, have no serial number.
            for (int k = 0; k < 10; ++k) row.ser_no += kAlnum[rng.below(sizeof kAlnum - 1)];
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

data::ItemRecord to_record(const Row& row) {
    data::ItemRecord rec;
    rec.ROOM = row.room;
    rec.ITEM = row.item;
    rec.VALUE = row.value;
    rec.SER_NO = row.ser_no;
    return rec;
}

// The key is 25 bytes of ROOM followed by 35 of ITEM, 60 in all, so both fields must have at least
// that many bytes. Folding a to z makes "Hall" and "HALL" the same room; other bytes stay as they
// are.
ItemKey item_key(const data::ItemRecord& rec) {
    ItemKey key;
    std::memcpy(key.data(), rec.ROOM.data(), 25);
    std::memcpy(key.data() + 25, rec.ITEM.data(), 35);
    for (unsigned char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    return key;
}

}  // namespace homeinv::bench
