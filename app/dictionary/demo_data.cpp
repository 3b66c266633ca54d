// The demo data set.  A small generator of our own (not the standard
// distributions, whose results differ between libraries) makes the same
// names, dates and amounts on every machine.
#include "dictionary/demo_data.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "column_stats.h"
#include "core/app_state.h"
#include "core/new_files.h"
#include "dictionary/keys.h"
#include "kvengine.h"

namespace kv::app::dict {

namespace {

// The draws form one chain from this seed. Another seed, or one draw more or less in the fill
// functions, changes the values that come after it.
constexpr uint64_t kSeed = 0x4B56'1993'0517ULL;

// splitmix64: a fixed sequence from the seed.
class Generator {
  public:
    explicit Generator(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        // The state moves on by a fixed step and only the copy in z is mixed. Unsigned arithmetic
        // wraps at 64 bits, which the sequence relies on.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The remainder gives 0 to n - 1; n must be above 0. The remainder is taken in 64 unsigned
    // bits, so the result cannot be negative.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    // Both ends can be drawn: between(1, 12) is 1 + below(12), that is 1 to 12.
    int between(int low, int high) { return low + below(high - low + 1); }
    // The length comes from the array's type, so a list can grow without a count to keep in step,
    // though a longer list changes which entry a draw picks.
    template <size_t N>
    const char *pick(const char *const (&list)[N]) {
        return list[below(static_cast<int>(N))];
    }

  private:
    uint64_t state_;
};

// Days since 1970-01-01 to "CCYYMMDD".
std::string date_text(int days) {
    return stats::days_date(days);
}

constexpr int kDay1985 = 5479;     // 1985-01-01
// 25 years of 365 days are 9125, and the leap days of 1972 to 1992 add 6.
constexpr int kDay1995 = 9131;     // 1995-01-01
// The last day itself: 9131 plus 365 days for 1995 and 366 for 1996, less 1.
constexpr int kDay1996End = 9861;  // 1996-12-31

// Entries are picked by position, so reordering the list changes the demo names. The longest first
// name has 6 characters and the longest last name 8, which with the blank makes 15 of the 28 that
// NAME holds.
const char *const kFirstNames[] = {
    "Anna",   "Bernd",  "Carla", "Daniel", "Elif",   "Frank",  "Greta",  "Hannes",
    "Ilse",   "Jakob",  "Karin", "Lukas",  "Marta",  "Niklas", "Olga",   "Paul",
    "Renate", "Stefan", "Tanja", "Uwe",    "Vera",   "Walter", "Yvonne", "Zoran",
    "Agnes",  "Boris",  "Doris", "Emil",   "Frieda", "Georg",  "Helga",  "Igor",
    "Jana",   "Klaus",  "Lena",  "Moritz", "Nina",   "Oskar",  "Petra",  "Rudolf"};
const char *const kLastNames[] = {"Albrecht", "Brandt",   "Conrad", "Dietrich", "Engel",  "Fischer",
                                  "Graf",     "Hartmann", "Imhof",  "Jansen",   "Keller", "Lorenz",
                                  "Meyer",    "Neumann",  "Otto",   "Peters",   "Quast",  "Richter",
                                  "Schuster", "Thiel",    "Ulrich", "Vogel",    "Werner", "Winkler",
                                  "Zimmer",   "Bauer",    "Krause", "Lange",    "Maurer", "Novak",
                                  "Popescu",  "Ramirez",  "Santos", "Tanaka",   "Varga"};
// The prefixes are texts because leading zeros count: "04" must stay two digits to give a postal
// code of five, and "040" must keep its zero.
struct City {
    const char *name;
    const char *zip_prefix;
    const char *phone_prefix;
};
// Names are spelled in plain ASCII ("Koeln", "Muenchen"), so their bytes do not depend on the code
// page the table is marked with.
const City kCities[] = {
    {"Hamburg", "20", "040"},    {"Bremen", "28", "0421"},     {"Hannover", "30", "0511"},
    {"Kassel", "34", "0561"},    {"Dortmund", "44", "0231"},   {"Essen", "45", "0201"},
    {"Koeln", "50", "0221"},     {"Bonn", "53", "0228"},       {"Mainz", "55", "06131"},
    {"Frankfurt", "60", "069"},  {"Darmstadt", "64", "06151"}, {"Mannheim", "68", "0621"},
    {"Stuttgart", "70", "0711"}, {"Ulm", "89", "0731"},        {"Freiburg", "79", "0761"},
    {"Muenchen", "80", "089"},   {"Augsburg", "86", "0821"},   {"Nuernberg", "90", "0911"},
    {"Leipzig", "04", "0341"},   {"Dresden", "01", "0351"},    {"Berlin", "10", "030"},
    {"Potsdam", "14", "0331"},   {"Rostock", "18", "0381"},    {"Kiel", "24", "0431"}};
const char *const kStreets[] = {"Hauptstrasse", "Bahnhofstrasse", "Gartenweg",   "Lindenallee",
                                "Schulstrasse", "Marktplatz",     "Bergstrasse", "Kirchgasse",
                                "Muehlenweg",   "Rosenstrasse",   "Am Hafen",    "Parkstrasse",
                                "Ringstrasse",  "Wiesenweg",      "Feldstrasse"};
const char *const kNotes[] = {"Prefers delivery in the morning.",
                              "Asked for a catalogue of the new season.",
                              "Pays by bank transfer; invoices to the head office.",
                              "Met at the trade fair; interested in larger quantities.",
                              "Complained once about a late delivery; resolved with a discount.",
                              "Long-standing customer, always friendly on the phone.",
                              "Wants to be called before any price change."};

// Prices are whole cents, so the amounts can be multiplied out without rounding errors; the two
// bounds are the lowest and highest price that can be drawn.
struct Product {
    const char *description;
    const char *category;
    int cents_low, cents_high;
};
// The bounds are multiples of 10, and fill_products relies on it: rounding a drawn price down to
// 10 cents then cannot take it below the lower bound.
const Product kProducts[] = {{"Desk lamp, brass", "LIGHTING", 2900, 8900},
                             {"Floor lamp, oak", "LIGHTING", 7900, 19900},
                             {"Reading light, clip-on", "LIGHTING", 1500, 3900},
                             {"Ceiling light, opal glass", "LIGHTING", 4900, 12900},
                             {"Office chair, swivel", "FURNITURE", 12900, 34900},
                             {"Writing desk, beech", "FURNITURE", 19900, 54900},
                             {"Bookcase, five shelves", "FURNITURE", 8900, 22900},
                             {"Filing cabinet, steel", "FURNITURE", 14900, 29900},
                             {"Side table, walnut", "FURNITURE", 5900, 14900},
                             {"Stool, folding", "FURNITURE", 1900, 4900},
                             {"Ballpoint pens, box of 50", "STATIONERY", 900, 2400},
                             {"Fountain pen, steel nib", "STATIONERY", 1900, 8900},
                             {"Copy paper, 500 sheets", "STATIONERY", 450, 990},
                             {"Ring binder, A4", "STATIONERY", 250, 690},
                             {"Envelopes, box of 100", "STATIONERY", 590, 1490},
                             {"Notebook, squared", "STATIONERY", 190, 590},
                             {"Stapler, heavy duty", "STATIONERY", 1490, 3990},
                             {"Desk organiser, wood", "STATIONERY", 1290, 3490},
                             {"Pocket calculator", "OFFICE", 990, 3990},
                             {"Desk clock, quartz", "OFFICE", 1990, 5990},
                             {"Wall calendar", "OFFICE", 690, 1990},
                             {"Paper shredder", "OFFICE", 4990, 14990},
                             {"Label printer", "OFFICE", 5990, 12990},
                             {"Whiteboard, 90 x 60", "OFFICE", 3990, 8990}};

// One description serves two uses: create_table and index_and_close build the files from it, and
// create_demo registers the same rows in the dictionary, so the two cannot differ.
struct DemoTable {
    const char *name;
    const char *description;
    std::vector<FieldRow> fields;  // sequence and table are filled on registration
    std::vector<IndexRow> indexes;
};

// Name, type, length and decimals go on to the engine in create_table; the description is for the
// dictionary alone.
FieldRow field(const char *name, char type, int length, int decimals, const char *description) {
    FieldRow row;
    row.name = name;
    row.type = type;
    row.length = length;
    row.decimals = decimals;
    row.description = description;
    return row;
}

IndexRow index(const char *name, const char *expression) {
    IndexRow row;
    row.name = name;
    row.expression = expression;
    return row;
}

// Built on the first call and kept until the program ends, so the reference returned, and the
// pointer demo_tables keeps, stay valid. CUSTNO closes the city key to put customers of one city
// in number order. NOTES has length 10 because a memo field holds only the number of its block in
// the .DBT file.
const DemoTable &customers() {
    static const DemoTable t{
        "CUSTOMER",
        "Customers with addresses and credit limits",
        {field("CUSTNO", 'C', 6, 0, "Customer number"), field("NAME", 'C', 28, 0, "Name"),
         field("STREET", 'C', 30, 0, "Street"), field("ZIP", 'C', 5, 0, "Postal code"),
         field("CITY", 'C', 18, 0, "City"), field("PHONE", 'C', 16, 0, "Telephone"),
         field("SINCE", 'D', 8, 0, "Customer since"), field("CREDIT", 'N', 10, 2, "Credit limit"),
         field("ACTIVE", 'L', 1, 0, "Active customer"), field("NOTES", 'M', 10, 0, "Notes")},
        {index("CUSTNO", "CUSTNO"), index("CUSTNAME", "UPPER(NAME)"),
         index("CUSTCITY", "UPPER(CITY)+CUSTNO")}};
    return t;
}

// PRODNO has the same type and width here as in ORDERS, so an order's value is a complete key of
// the PRODNO index.
const DemoTable &products() {
    static const DemoTable t{
        "PRODUCTS",
        "Products with prices and stock",
        {field("PRODNO", 'C', 6, 0, "Product number"), field("DESCR", 'C', 30, 0, "Description"),
         field("CATEGORY", 'C', 12, 0, "Category"), field("PRICE", 'N', 9, 2, "Unit price"),
         field("STOCK", 'N', 6, 0, "Units in stock")},
        {index("PRODNO", "PRODNO"), index("PRODCAT", "CATEGORY+PRODNO")}};
    return t;
}

// DTOS turns a date into CCYYMMDD, whose text order is the date order. It can therefore be joined
// to character fields: ORDCUST sorts by customer and then by date, ORDDATE by date and then by
// order number.
const DemoTable &orders() {
    static const DemoTable t{
        "ORDERS",
        "Orders of customers for products",
        {field("ORDNO", 'C', 7, 0, "Order number"), field("CUSTNO", 'C', 6, 0, "Customer number"),
         field("PRODNO", 'C', 6, 0, "Product number"), field("ORDDATE", 'D', 8, 0, "Order date"),
         field("QTY", 'N', 4, 0, "Quantity"), field("AMOUNT", 'N', 10, 2, "Order amount"),
         field("PAID", 'L', 1, 0, "Paid")},
        {index("ORDNO", "ORDNO"), index("ORDCUST", "CUSTNO+DTOS(ORDDATE)"),
         index("ORDDATE", "DTOS(ORDDATE)+ORDNO")}};
    return t;
}

std::string path_in(const std::string &dir, const std::string &name, const char *extension) {
    return new_file_path(dir, name, extension);
}

// Works on the current table, so the table to be filled must be selected and must have a field of
// this name.
void put(const char *name, const std::string &value) {
    f4r_str(f4ref(name), value.c_str());
}

// Creates the table (left current) from its field rows.
bool create_table(const std::string &dir, const DemoTable &t, std::string &error) {
    std::vector<D4FIELD> fields;
    for (const FieldRow &f : t.fields) {
        // The structure starts zeroed and strncpy copies at most one character less than the name
        // holds, so the name stays terminated even when it is cut.
        D4FIELD d{};
        std::strncpy(d.name, f.name.c_str(), sizeof d.name - 1);
        d.type = f.type;
        d.width = static_cast<int16_t>(f.length);
        d.decimals = static_cast<int16_t>(f.decimals);
        fields.push_back(d);
    }
    const std::string path = path_in(dir, t.name, ".dbf");
    // The order of the rows becomes the order of the fields in the record.
    if (d4create(path.c_str(), static_cast<int16_t>(fields.size()), fields.data(), 0) < 0) {
        error = "cannot create " + path;
        return false;
    }
    // The mark is set while the table has no records, before the fill functions write the first
    // text.
    return mark_new_table(path, app().codepage, &error);
}

// Builds the table's indexes over the records written, then closes it.
bool index_and_close(const std::string &dir, const DemoTable &t, std::string &error) {
    bool ok = true;
    for (const IndexRow &i : t.indexes) {
        const std::string path = path_in(dir, i.name, ".ntx");
        // The indexes are built once the records are there, so the appends before have no index to
        // keep up.
        if (i4index(path.c_str(), i.expression.c_str(), 0, 0) < 0) {
            error = "cannot create " + path;
            ok = false;
            // The first failure ends the loop but not the function: d4close below still runs, so
            // callers need not close the table after either result.
            break;
        }
    }
    d4close();
    return ok;
}

bool fill_products(Generator &g, std::vector<int> &price_cents, std::string &error) {
    for (int i = 0; i < kDemoProducts; ++i) {
        // The list starts again when it is used up: with 24 entries, product 24 is the desk lamp
        // of product 0 again, at a newly drawn price.
        const Product &p = kProducts[i % std::size(kProducts)];
        // Integer division drops the last digit: 4567 cents become 4560, a price of 45.60.
        const int cents = g.between(p.cents_low, p.cents_high) / 10 * 10;
        // The position in this vector is the product's number less 1001; fill_orders looks prices
        // up by it, so an entry is needed for every product, in this order.
        price_cents.push_back(cents);
        char number[16];
        // Five digits after the letter fill the 6 characters of PRODNO: the first product is
        // P01001.
        std::snprintf(number, sizeof number, "P%05d", 1001 + i);
        // Blanks the record buffer, so that nothing of the product before remains in it.
        d4blank();
        put("PRODNO", number);
        // The second round of the list are the same goods in another finish.
        put("DESCR", i < static_cast<int>(std::size(kProducts))
                         ? std::string(p.description)
                         : std::string(p.description) + " (black)");
        put("CATEGORY", p.category);
        // Dividing by 100.0 and not by 100 keeps the cents, which integer division would drop.
        f4r_double(f4ref("PRICE"), cents / 100.0);
        f4r_long(f4ref("STOCK"), g.between(0, 400));
        if (d4append() < 0) {
            error = "cannot write PRODUCTS.DBF";
            return false;
        }
    }
    return true;
}

bool fill_customers(Generator &g, std::string &error) {
    // The reference is looked up once and serves for the whole loop, as CUSTOMER stays the current
    // table throughout.
    const F4REF notes = f4ref("NOTES");
    for (int i = 0; i < kDemoCustomers; ++i) {
        // One draw settles the city, and its name, postal code and dialling prefix are taken from
        // the same entry so that they agree.
        const City &city = kCities[g.below(static_cast<int>(std::size(kCities)))];
        char text[64];
        d4blank();
        std::snprintf(text, sizeof text, "C%05d", 1001 + i);
        put("CUSTNO", text);
        std::snprintf(text, sizeof text, "%s %s", g.pick(kFirstNames), g.pick(kLastNames));
        put("NAME", text);
        std::snprintf(text, sizeof text, "%s %d", g.pick(kStreets), g.between(1, 140));
        put("STREET", text);
        // The three digits keep their leading zeros: prefix "20" and 7 give "20007", which fills
        // ZIP exactly.
        std::snprintf(text, sizeof text, "%s%03d", city.zip_prefix, g.between(0, 999));
        put("ZIP", text);
        put("CITY", city.name);
        std::snprintf(text, sizeof text, "%s %d", city.phone_prefix, g.between(200000, 999999));
        put("PHONE", text);
        // The last possible day is 1994-12-31, so a customer is on the books before the first
        // order, which can be dated 1995-01-01 at the earliest.
        put("SINCE", date_text(g.between(kDay1985, kDay1995 - 1)));
        // Limits run from 1000 to 25000 in steps of 100.
        f4r_double(f4ref("CREDIT"), g.between(10, 250) * 100.0);
        // About one customer in six is inactive, so the ACTIVE view has something to leave out.
        f4r_char(f4ref("ACTIVE"), g.below(6) == 0 ? 'N' : 'Y');
        // The memo goes to disk first and the record that points at it
        // last, so that no record is ever left without its memo.
        if (i % 3 == 0) {
            // Customers 0, 3, 6 and so on get a memo of two sentences. These are drawn
            // independently, so the same one may come twice; the others draw nothing here.
            std::string memo = kNotes[g.below(static_cast<int>(std::size(kNotes)))];
            memo += "\r\n";
            memo += kNotes[g.below(static_cast<int>(std::size(kNotes)))];
            // The length is passed in 16 bits; two of the sentences and a line break stay far
            // below the 32767 that would fit.
            if (m3place(notes, memo.c_str(), static_cast<int16_t>(memo.size())) < 0) {
                error = "cannot write CUSTOMER.DBT";
                return false;
            }
        }
        if (d4append() < 0) {
            error = "cannot write CUSTOMER.DBF";
            return false;
        }
    }
    return true;
}

bool fill_orders(Generator &g, const std::vector<int> &price_cents, std::string &error) {
    for (int i = 0; i < kDemoOrders; ++i) {
        // Drawn once and used twice, for the product number and for its price, so that AMOUNT
        // matches PRODNO.
        const int product = g.below(kDemoProducts);
        // About one order in four is a bulk order of five times the quantity: 7 becomes 35. The
        // highest quantity is 60, well within the 4 digits of QTY.
        const int quantity = g.between(1, 12) * (g.below(4) == 0 ? 5 : 1);
        // Both ends count, so order dates cover the two years 1995 and 1996 in full, and the Y1996
        // view takes in only part of them.
        const int day = g.between(kDay1995, kDay1996End);
        char text[16];
        d4blank();
        std::snprintf(text, sizeof text, "O%06d", 10001 + i);
        put("ORDNO", text);
        // The same base of 1001 as in fill_customers, with a draw below the number of customers,
        // so the order refers to a customer that was written.
        std::snprintf(text, sizeof text, "C%05d", 1001 + g.below(kDemoCustomers));
        put("CUSTNO", text);
        std::snprintf(text, sizeof text, "P%05d", 1001 + product);
        put("PRODNO", text);
        put("ORDDATE", date_text(day));
        f4r_long(f4ref("QTY"), quantity);
        // The product is formed in whole cents and divided last: 4560 cents times 3 is 13680, an
        // amount of 136.80.
        f4r_double(f4ref("AMOUNT"), static_cast<double>(price_cents[product]) * quantity / 100.0);
        // Older orders are mostly paid, the last two months mostly not.
        f4r_char(f4ref("PAID"),
                 day < kDay1996End - 60 ? (g.below(10) ? 'Y' : 'N') : (g.below(4) ? 'N' : 'Y'));
        if (d4append() < 0) {
            error = "cannot write ORDERS.DBF";
            return false;
        }
    }
    return true;
}

// Leaves out the filter and the begin and end conditions; the caller sets those on the row
// afterwards where a view needs them.
ViewRow view(const char *file, const char *name, const char *description, const char *index,
             const char *color, int quick) {
    ViewRow row;
    row.file = file;
    row.name = name;
    row.description = description;
    row.index = index;
    row.color = color;
    row.quick = quick;
    return row;
}

// Table and view name are taken from the view row, so a column cannot end up under a view that
// does not match. The kind is 'F' for a plain field; a column whose content is computed must pass
// 'X'.
ColumnRow column(const ViewRow &v, int sequence, const char *heading, const char *expression,
                 char kind = 'F') {
    ColumnRow row;
    row.file = v.file;
    row.view = v.name;
    row.sequence = sequence;
    row.heading = heading;
    row.expression = expression;
    row.kind = kind;
    return row;
}

JoinRow join(const char *file, const char *to, const char *index, const char *field) {
    JoinRow row;
    row.file = file;
    row.to = to;
    row.index = index;
    row.field = field;
    return row;
}

bool register_views_and_joins(Dictionary &d, std::string &error) {
    ViewRow by_city = view("CUSTOMER", "BYCITY", "Customers by city", "custcity", "blue", 1);
    ViewRow active = view("CUSTOMER", "ACTIVE", "Active customers by name", "custname", "green", 1);
    // ACTIVE is a logical field, so its name alone is a complete condition.
    active.filter = "ACTIVE";
    ViewRow open = view("ORDERS", "OPEN", "Unpaid orders by date", "orddate", "yellow", 0);
    open.filter = ".NOT. PAID";
    ViewRow year = view("ORDERS", "Y1996", "Orders of 1996", "orddate", "cyan", 0);
    // Both conditions compare dates as CCYYMMDD text and describe what lies outside the year: the
    // first holds before 1996-01-01, the second after 1996-12-31. What is left is one unbroken run
    // of records, because the view goes by the ORDDATE index, whose key starts with the date.
    year.begin_condition = "DTOS(ORDDATE) < '19960101'";
    year.end_condition = "DTOS(ORDDATE) > '19961231'";
    ViewRow by_customer = view("ORDERS", "BYCUST", "Orders by customer", "ordcust", "gray", 7);
    ViewRow by_category = view("PRODUCTS", "BYCAT", "Products by category", "prodcat", "red", 1);

    const std::vector<ViewRow> views = {by_city, active, open, year, by_customer, by_category};
    // ACTIVE and Y1996 get no column rows. The other views number theirs in steps of two, which
    // leaves a number free between neighbours. Computed contents such as STR(CREDIT, 10, 2), with
    // the field's own width and decimals, are marked 'X'.
    const std::vector<ColumnRow> columns = {
        column(by_city, 1, "City", "CITY"),
        column(by_city, 3, "Customer", "NAME"),
        column(by_city, 5, "No.", "CUSTNO"),
        column(by_city, 7, "Telephone", "PHONE"),
        column(by_city, 9, "Credit limit", "STR(CREDIT, 10, 2)", 'X'),
        column(open, 1, "Date", "DTOC(ORDDATE)", 'X'),
        column(open, 3, "Order", "ORDNO"),
        column(open, 5, "Customer", "CUSTNO"),
        column(open, 7, "Amount", "AMOUNT"),
        column(by_customer, 1, "Customer", "CUSTNO"),
        column(by_customer, 3, "Date", "ORDDATE"),
        column(by_customer, 5, "Order", "ORDNO"),
        column(by_customer, 7, "Product", "PRODNO"),
        column(by_customer, 9, "Qty", "QTY"),
        column(by_customer, 11, "Amount", "AMOUNT"),
        column(by_category, 1, "Category", "CATEGORY"),
        column(by_category, 3, "Description", "DESCR"),
        column(by_category, 5, "Price", "STR(PRICE, 9, 2)", 'X'),
    };
    // In each join the key of the target's index starts with the field named last. ORDCUST goes on
    // with the date, so a customer number matches the start of its keys and finds several orders;
    // PRODNO and CUSTNO are whole keys and lead to a single record.
    const std::vector<JoinRow> joins = {join("CUSTOMER", "ORDERS", "ORDCUST", "CUSTNO"),
                                        join("ORDERS", "PRODUCTS", "PRODNO", "PRODNO"),
                                        join("ORDERS", "CUSTOMER", "CUSTNO", "CUSTNO")};
    // The first row that cannot be added ends the function, with the error naming the file
    // concerned; a negative result means failure here.
    for (const ViewRow &v : views)
        if (d.file(Table::tabdef).add(v) < 0) {
            error = "cannot write to kvtabdef.dbf";
            return false;
        }
    for (const ColumnRow &c : columns)
        if (d.file(Table::tabfld).add(c) < 0) {
            error = "cannot write to kvtabfld.dbf";
            return false;
        }
    for (const JoinRow &j : joins)
        if (d.file(Table::relate).add(j) < 0) {
            error = "cannot write to kvrelate.dbf";
            return false;
        }
    return true;
}

const std::vector<const DemoTable *> &demo_tables() {
    // The pointers lead to function-local statics, so they stay valid for as long as the list
    // does.
    static const std::vector<const DemoTable *> all = {&customers(), &products(), &orders()};
    return all;
}

}  // namespace

// Derived from the table descriptions, so a table or index added there is listed here too. At
// present this gives 3 tables, 8 indexes and 1 memo file.
std::vector<std::string> demo_file_names() {
    std::vector<std::string> names;
    for (const DemoTable *t : demo_tables()) {
        names.push_back(std::string(t->name) + ".DBF");
        for (const IndexRow &i : t->indexes) names.push_back(i.name + ".NTX");
    }
    // CUSTOMER is the only table with a memo field; a memo field in another table would need its
    // .DBT file added here.
    names.push_back(std::string(customers().name) + ".DBT");
    return names;
}

bool create_demo(const std::string &dir, Dictionary &dictionary, std::string &error) {
    // A new generator for each call, so a second run does not carry on where the first stopped. It
    // is shared by the three fill functions, which makes their order part of the result.
    Generator g(kSeed);
    std::vector<int> price_cents;
    // Products come first because fill_orders needs their prices.
    if (!create_table(dir, products(), error)) return false;
    if (!fill_products(g, price_cents, error)) {
        // After a failed fill the table is still open and is closed here; index_and_close does its
        // own closing.
        d4close();
        return false;
    }
    if (!index_and_close(dir, products(), error)) return false;

    if (!create_table(dir, customers(), error)) return false;
    if (!fill_customers(g, error)) {
        d4close();
        return false;
    }
    if (!index_and_close(dir, customers(), error)) return false;

    if (!create_table(dir, orders(), error)) return false;
    if (!fill_orders(g, price_cents, error)) {
        d4close();
        return false;
    }
    if (!index_and_close(dir, orders(), error)) return false;

    // The dictionary is touched only when all three tables and their indexes are complete, so a
    // failure before this point leaves no entry for a file that was not finished.
    for (const DemoTable *t : demo_tables()) {
        FileRow entry;
        entry.name = t->name;
        entry.description = t->description;
        if (!dictionary.register_table(entry, t->fields, t->indexes)) {
            error = dictionary.error();
            return false;
        }
    }
    // Comes last, as the views and joins name tables and indexes registered in the loop above.
    return register_views_and_joins(dictionary, error);
}

}  // namespace kv::app::dict
