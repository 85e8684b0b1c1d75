#include "TestPrograms.h"

#include <cstdlib>
#include <stdexcept>

#include "Emulator.h"
#include "TestMachine.h"

namespace {

constexpr unsigned POWER_ON_SEED = 1;
constexpr uint16_t ENTRY_POINT = 0x0100;
constexpr uint16_t STACK_TOP = 0xDFF0;
constexpr uint16_t HRAM_ROUTINE = 0xFF80;
constexpr uint16_t TILES = 0x8000;
constexpr uint16_t BG_MAP = 0x9800;
constexpr uint16_t WINDOW_MAP = 0x9C00;
constexpr uint16_t MAP_SIZE = 0x400;
constexpr uint16_t OAM = 0xFE00;
constexpr uint16_t OAM_SIZE = 160;
constexpr int TILE_BYTES = 16;

uint8_t Low(uint16_t value)
{
    return static_cast<uint8_t>(value);
}

uint8_t High(uint16_t value)
{
    return static_cast<uint8_t>(value >> 8);
}

// The offset of a high RAM variable, as LDH takes it.
uint8_t HighRamOffset(const CodeBuilder& code, const std::string& variable)
{
    const uint16_t address = code.Value(variable);
    if (High(address) != 0xFF) {
        throw std::out_of_range(variable + " is not in high RAM");
    }
    return Low(address);
}

void LoadVariable(CodeBuilder& code, const std::string& variable)
{
    code.Op({0xF0, HighRamOffset(code, variable)});  // LDH A,(variable)
}

void StoreVariable(CodeBuilder& code, const std::string& variable)
{
    code.Op({0xE0, HighRamOffset(code, variable)});  // LDH (variable),A
}

void Count(CodeBuilder& code, const std::string& variable)
{
    LoadVariable(code, variable);
    code.Op({0x3C});  // INC A
    StoreVariable(code, variable);
}

// Counts in a 16-bit variable: the low byte at the name, the high byte at
// name + "_high".
void CountWide(CodeBuilder& code, const std::string& variable)
{
    Count(code, variable);
    code.Relative(0x20, variable + "_counted");  // JR NZ,counted
    Count(code, variable + "_high");
    code.Label(variable + "_counted");
}

// An interrupt handler that counts in a variable and returns.
void CountingHandler(CodeBuilder& code, const std::string& label, const std::string& variable)
{
    code.Label(label).Op({0xF5});  // PUSH AF
    Count(code, variable);
    code.Op({0xF1})                // POP AF
        .Op({0xD9});               // RETI
}

void WriteRegister(CodeBuilder& code, uint8_t reg, uint8_t value)
{
    code.Op({0x3E, value})  // LD A,value
        .Op({0xE0, reg});   // LDH (reg),A
}

void LcdOff(CodeBuilder& code)
{
    code.Op({0xAF})             // XOR A
        .Op({0xE0, io::LCDC});  // LDH (LCDC),A
}

void Fill(CodeBuilder& code, uint16_t destination, uint16_t count, uint8_t value)
{
    code.Op({0x21, Low(destination), High(destination)})  // LD HL,destination
        .Op({0x01, Low(count), High(count)})              // LD BC,count
        .Op({0x16, value})                                // LD D,value
        .Absolute(0xCD, "memset");                        // CALL memset
}

void Copy(CodeBuilder& code, const std::string& source, uint16_t destination, uint16_t count)
{
    code.Absolute(0x21, source)                           // LD HL,source
        .Op({0x11, Low(destination), High(destination)})  // LD DE,destination
        .Op({0x01, Low(count), High(count)})              // LD BC,count
        .Absolute(0xCD, "memcpy");                        // CALL memcpy
}

void WaitLine(CodeBuilder& code, uint8_t line)
{
    code.Op({0x06, line})              // LD B,line
        .Absolute(0xCD, "wait_line");  // CALL wait_line
}

// Subroutines the programs share: memset (D into BC bytes from HL),
// memcpy (BC bytes from HL to DE) and wait_line (until LY equals B).
void Library(CodeBuilder& code)
{
    code.Label("memset")
        .Op({0x7A})              // LD A,D
        .Op({0x22})              // LD (HL+),A
        .Op({0x0B})              // DEC BC
        .Op({0x78})              // LD A,B
        .Op({0xB1})              // OR C
        .Relative(0x20, "memset")  // JR NZ,memset
        .Op({0xC9});             // RET
    code.Label("memcpy")
        .Op({0x2A})              // LD A,(HL+)
        .Op({0x12})              // LD (DE),A
        .Op({0x13})              // INC DE
        .Op({0x0B})              // DEC BC
        .Op({0x78})              // LD A,B
        .Op({0xB1})              // OR C
        .Relative(0x20, "memcpy")  // JR NZ,memcpy
        .Op({0xC9});             // RET
    code.Label("wait_line")
        .Op({0xF0, io::LY})      // LDH A,(LY)
        .Op({0xB8})              // CP B
        .Relative(0x20, "wait_line")  // JR NZ,wait_line
        .Op({0xC9});             // RET
}

// A subroutine that moves a high RAM variable on to the next of `count`
// values (0 after count - 1) and returns it in A.
void Rotation(CodeBuilder& code, const std::string& label, const std::string& variable, uint8_t count)
{
    code.Label(label);
    LoadVariable(code, variable);
    code.Op({0x3C})                       // INC A
        .Op({0xFE, count})                // CP count
        .Relative(0x38, label + "_keep")  // JR C,keep
        .Op({0xAF})                       // XOR A
        .Label(label + "_keep");
    StoreVariable(code, variable);
    code.Op({0xC9});  // RET
}

// "LD A,(HL + A)" as a subroutine: the byte of the table at HL indexed by A.
void TableEntry(CodeBuilder& code)
{
    code.Label("table_entry")
        .Op({0x5F})        // LD E,A
        .Op({0x16, 0x00})  // LD D,0
        .Op({0x19})        // ADD HL,DE
        .Op({0x7E})        // LD A,(HL)
        .Op({0xC9});       // RET
}

// The OAM DMA routine that programs copy to high RAM: starts the DMA from
// page A and waits 160 microseconds, as the CPU would have to on hardware.
CodeBuilder DmaRoutine()
{
    CodeBuilder routine(HRAM_ROUTINE);
    routine.Op({0xE0, io::DMA})      // LDH (DMA),A
        .Label("dma_started")
        .Op({0x3E, 40})              // LD A,40
        .Label("dma_wait")
        .Op({0x3D})                  // DEC A
        .Relative(0x20, "dma_wait")  // JR NZ,dma_wait
        .Op({0xC9});                 // RET
    return routine;
}

// Copies the routine from "dma_code" (see DmaCode) to high RAM; it is then
// "dma_routine", and "dma_started" the address after its DMA write.
void InstallDmaRoutine(CodeBuilder& code)
{
    const CodeBuilder routine = DmaRoutine();
    code.Symbol("dma_routine", HRAM_ROUTINE).Symbol("dma_started", routine.Value("dma_started"));
    Copy(code, "dma_code", HRAM_ROUTINE, static_cast<uint16_t>(routine.Build().size()));
}

void DmaCode(CodeBuilder& code)
{
    code.Label("dma_code").Data(DmaRoutine().Build());
}

// "LD A,page; CALL dma_routine".
void RunDma(CodeBuilder& code, uint8_t page)
{
    code.Op({0x3E, page})                // LD A,page
        .Absolute(0xCD, "dma_routine");  // CALL dma_routine
}

std::vector<uint8_t> SolidTile(int colour)
{
    std::vector<uint8_t> tile;
    for (int row = 0; row < 8; ++row) {
        tile.push_back((colour & 1) ? 0xFF : 0x00);
        tile.push_back((colour & 2) ? 0xFF : 0x00);
    }
    return tile;
}

// A tile from its eight rows of colour-bit pairs (low byte, high byte).
std::vector<uint8_t> TileRows(const uint8_t (&low)[8], const uint8_t (&high)[8])
{
    std::vector<uint8_t> tile;
    for (int row = 0; row < 8; ++row) {
        tile.push_back(low[row]);
        tile.push_back(high[row]);
    }
    return tile;
}

void Append(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

// An OAM entry.
void AddSprite(std::vector<uint8_t>& table, int y, int x, int tile, int flags)
{
    Append(table, {static_cast<uint8_t>(y), static_cast<uint8_t>(x), static_cast<uint8_t>(tile),
                   static_cast<uint8_t>(flags)});
}

// A whole OAM table: the entries given, then hidden ones.
std::vector<uint8_t> FullTable(std::vector<uint8_t> entries)
{
    entries.resize(OAM_SIZE, 0x00);
    return entries;
}

// ---- The CPU-bound program ----

constexpr uint16_t ENTITIES = 0xC000;
constexpr int ENTITY_COUNT = 16;
constexpr uint16_t TABLE = 0xC100;
constexpr uint16_t COPY_DESTINATION = 0xC200;

// x, y, dx, dy of each object.
std::vector<uint8_t> EntityStart()
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < ENTITY_COUNT; ++i) {
        const int speed = 1 + i % 4;
        Append(bytes, {static_cast<uint8_t>(8 + 9 * i), static_cast<uint8_t>(16 + 7 * i),
                       static_cast<uint8_t>((i & 1) ? -speed : speed), static_cast<uint8_t>((i & 2) ? -1 : 1)});
    }
    return bytes;
}

std::vector<uint8_t> TableStart()
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<uint8_t>(i * 37 + (i >> 3)));
    }
    return bytes;
}

// Each object: x += dx, turning back at the edges; y += dy, wrapping.
void MoveEntities(CodeBuilder& code)
{
    code.Label("move_entities")
        .Op({0x21, Low(ENTITIES), High(ENTITIES)})  // LD HL,ENTITIES
        .Op({0x06, ENTITY_COUNT})                   // LD B,16
        .Label("move_next")
        .Op({0x2A})                     // LD A,(HL+)   x
        .Op({0x4F})                     // LD C,A
        .Op({0x2A})                     // LD A,(HL+)   y
        .Op({0x57})                     // LD D,A
        .Op({0x2A})                     // LD A,(HL+)   dx; HL at dy
        .Op({0x5F})                     // LD E,A
        .Op({0x81})                     // ADD A,C
        .Op({0xFE, 160})                // CP 160
        .Relative(0x38, "move_x_ok")    // JR C,move_x_ok
        .Op({0x7B})                     // LD A,E       out: dx = -dx, x stays
        .Op({0x2F})                     // CPL
        .Op({0x3C})                     // INC A
        .Op({0x2B})                     // DEC HL
        .Op({0x22})                     // LD (HL+),A
        .Op({0x79})                     // LD A,C
        .Label("move_x_ok")
        .Op({0x2B, 0x2B, 0x2B})         // DEC HL (3 times)  HL at x
        .Op({0x22})                     // LD (HL+),A
        .Op({0x7A})                     // LD A,D
        .Op({0x23, 0x23})               // INC HL (twice)    HL at dy
        .Op({0x86})                     // ADD A,(HL)
        .Op({0x2B, 0x2B})               // DEC HL (twice)    HL at y
        .Op({0x22})                     // LD (HL+),A
        .Op({0x23, 0x23})               // INC HL (twice)    next object
        .Op({0x05})                     // DEC B
        .Relative(0x20, "move_next")    // JR NZ,move_next
        .Op({0xC9});                    // RET
}

// The 16-bit sum of the table's bytes into "sum".
void ChecksumTable(CodeBuilder& code)
{
    code.Label("checksum_table")
        .Op({0xC5})                           // PUSH BC
        .Op({0x01, Low(TABLE), High(TABLE)})  // LD BC,TABLE
        .Op({0x21, 0x00, 0x00})               // LD HL,0
        .Op({0x16, 0x00})                     // LD D,0
        .Label("sum_next")
        .Op({0x0A})                           // LD A,(BC)
        .Op({0x5F})                           // LD E,A
        .Op({0x19})                           // ADD HL,DE
        .Op({0x0C})                           // INC C
        .Relative(0x20, "sum_next")           // JR NZ,sum_next
        .Op({0x7D});                          // LD A,L
    StoreVariable(code, "sum");
    code.Op({0x7C});                          // LD A,H
    StoreVariable(code, "sum_high");
    code.Op({0xC1})                           // POP BC
        .Op({0xC9});                          // RET
}

// Rewrites 64 table bytes, with bit operations and a pass-dependent key.
void ScrambleTable(CodeBuilder& code)
{
    code.Label("scramble_table");
    LoadVariable(code, "passes");
    code.Op({0x57})                           // LD D,A
        .Op({0x21, Low(TABLE), High(TABLE)})  // LD HL,TABLE
        .Op({0x06, 64})                       // LD B,64
        .Label("scramble_next")
        .Op({0x7E})                           // LD A,(HL)
        .Op({0xCB, 0x37})                     // SWAP A
        .Op({0xAA})                           // XOR D
        .Op({0x07})                           // RLCA
        .Op({0x22})                           // LD (HL+),A
        .Op({0x14})                           // INC D
        .Op({0xCB, 0x42})                     // BIT 0,D
        .Relative(0x28, "scramble_even")      // JR Z,scramble_even
        .Op({0x23})                           // INC HL
        .Label("scramble_even")
        .Op({0x05})                           // DEC B
        .Relative(0x20, "scramble_next")      // JR NZ,scramble_next
        .Op({0xC9});                          // RET
}

// ---- The game scene ----

constexpr uint16_t SHADOW_OAM = 0xC000;
constexpr uint16_t VELOCITIES = 0xC100;
constexpr int FORMATION = 6;
constexpr int BOUNCERS = 10;
constexpr int WINDOW_TILE = 8;
constexpr int BALL_TILE = 9;
constexpr uint8_t GAME_LCDC = 0xF3;  // LCD, window map 0x9C00, window, tiles 0x8000, sprites, background

// Tiles 0-7 background patterns in colours 0-2, tile 8 solid colour 3 for
// the window, tile 9 a ball in colour 1.
std::vector<uint8_t> GameTiles()
{
    std::vector<uint8_t> tiles;
    for (int t = 0; t < 8; ++t) {
        for (int row = 0; row < 8; ++row) {
            const uint8_t pattern = static_cast<uint8_t>((0x3C >> (row & 3)) ^ (t * 0x29) ^ (row * 0x11));
            tiles.push_back(pattern);
            tiles.push_back(static_cast<uint8_t>(~pattern & ((t & 1) ? 0xAA : 0x55)));
        }
    }
    Append(tiles, SolidTile(3));
    const uint8_t ball[8] = {0x3C, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x7E, 0x3C};
    const uint8_t none[8] = {};
    Append(tiles, TileRows(ball, none));
    return tiles;
}

std::vector<uint8_t> GameSprites()
{
    std::vector<uint8_t> table;
    for (int i = 0; i < FORMATION; ++i) {
        AddSprite(table, 40, 24 + 16 * i, BALL_TILE, (i & 1) ? 0x30 : 0x00);
    }
    for (int i = 0; i < BOUNCERS; ++i) {
        AddSprite(table, 50 + 6 * i, 10 + 14 * i, BALL_TILE, (i & 1) ? 0x10 : 0x00);
    }
    return table;
}

std::vector<uint8_t> GameVelocities()
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < BOUNCERS; ++i) {
        const int speed = 1 + i % 3;
        bytes.push_back(static_cast<uint8_t>((i & 1) ? -speed : speed));
    }
    return bytes;
}

// The formation steps right; each bouncer moves by its velocity and turns
// back at x 8 and x 160.
void UpdateSprites(CodeBuilder& code)
{
    const uint16_t first_x = SHADOW_OAM + 1;
    const uint16_t bouncer_x = SHADOW_OAM + 4 * FORMATION + 1;
    code.Label("update_sprites")
        .Op({0x21, Low(first_x), High(first_x)})          // LD HL,formation x
        .Op({0x06, FORMATION})                            // LD B,FORMATION
        .Op({0x11, 0x04, 0x00})                           // LD DE,4
        .Label("formation_next")
        .Op({0x34})                                       // INC (HL)
        .Op({0x19})                                       // ADD HL,DE
        .Op({0x05})                                       // DEC B
        .Relative(0x20, "formation_next")                 // JR NZ,formation_next
        .Op({0x21, Low(bouncer_x), High(bouncer_x)})      // LD HL,bouncer x
        .Op({0x01, Low(VELOCITIES), High(VELOCITIES)})    // LD BC,VELOCITIES
        .Op({0x16, BOUNCERS})                             // LD D,BOUNCERS
        .Label("bounce_next")
        .Op({0x0A})                                       // LD A,(BC)
        .Op({0x86})                                       // ADD A,(HL)
        .Op({0xFE, 8})                                    // CP 8
        .Relative(0x38, "bounce_turn")                    // JR C,bounce_turn
        .Op({0xFE, 161})                                  // CP 161
        .Relative(0x38, "bounce_store")                   // JR C,bounce_store
        .Label("bounce_turn")
        .Op({0x0A})                                       // LD A,(BC)
        .Op({0x2F})                                       // CPL
        .Op({0x3C})                                       // INC A
        .Op({0x02})                                       // LD (BC),A
        .Op({0x86})                                       // ADD A,(HL)
        .Label("bounce_store")
        .Op({0x22})                                       // LD (HL+),A
        .Op({0x23, 0x23, 0x23})                           // INC HL (3 times)
        .Op({0x03})                                       // INC BC
        .Op({0x15})                                       // DEC D
        .Relative(0x20, "bounce_next")                    // JR NZ,bounce_next
        .Op({0xC9});                                      // RET
}

void GameHandlers(CodeBuilder& code)
{
    code.Label("vblank_handler").Op({0xF5});  // PUSH AF
    RunDma(code, High(SHADOW_OAM));
    LoadVariable(code, "scroll_x");
    code.Op({0xE0, io::SCX});                 // LDH (SCX),A
    LoadVariable(code, "scroll_y");
    code.Op({0xE0, io::SCY})                  // LDH (SCY),A
        .Op({0x3E, 0x01});                    // LD A,1
    StoreVariable(code, "vblank_flag");
    code.Op({0xF1})                           // POP AF
        .Op({0xD9});                          // RETI

    code.Label("stat_handler").Op({0xF5});    // PUSH AF
    LoadVariable(code, "scroll_x");
    code.Op({0x87})                           // ADD A,A
        .Op({0xE0, io::SCX});                 // LDH (SCX),A
    Count(code, "stat_hits");
    code.Op({0xF1})                           // POP AF
        .Op({0xD9});                          // RETI

    CountingHandler(code, "timer_handler", "music_ticks");
}

// ---- Programs with a fixed picture ----

// Tiles from the data at a label, both maps filled, palettes set.
void SetUpPicture(CodeBuilder& code, const std::string& tiles, uint16_t tile_bytes, uint8_t bg_tile,
                  uint8_t window_tile)
{
    LcdOff(code);
    Copy(code, tiles, TILES, tile_bytes);
    Fill(code, BG_MAP, MAP_SIZE, bg_tile);
    Fill(code, WINDOW_MAP, MAP_SIZE, window_tile);
    WriteRegister(code, io::BGP, 0xE4);
    WriteRegister(code, io::OBP0, 0xE4);
    WriteRegister(code, io::OBP1, 0xE4);
}

// Enables the interrupts in the mask with nothing pending, then halts in a
// loop for ever.
void HaltLoop(CodeBuilder& code, uint8_t interrupts)
{
    WriteRegister(code, io::IE, interrupts);
    code.Op({0xAF})             // XOR A
        .Op({0xE0, io::IF})     // LDH (IF),A
        .Op({0xFB})             // EI
        .Label("main")
        .Op({0x76})             // HALT
        .Op({0x00})             // NOP
        .Relative(0x18, "main");  // JR main
}

// Handler of an LY=LYC interrupt that changes LCDC bits: OR with `set`,
// then AND with `keep`.
void LcdcHandler(CodeBuilder& code, const std::string& label, uint8_t set, uint8_t keep)
{
    code.Label(label)
        .Op({0xF5})              // PUSH AF
        .Op({0xF0, io::LCDC})    // LDH A,(LCDC)
        .Op({0xF6, set})         // OR set
        .Op({0xE6, keep})        // AND keep
        .Op({0xE0, io::LCDC})    // LDH (LCDC),A
        .Op({0xF1})              // POP AF
        .Op({0xD9});             // RETI
}

// The end of a round that stores samples with "LD (HL+),A" in a ring at
// 0xC000-0xCFFF: HL back to 0xC000 at the end of the ring, then the loop.
void NextRound(CodeBuilder& code, const std::string& loop)
{
    code.Op({0x7C})             // LD A,H
        .Op({0xFE, 0xD0})       // CP 0xD0
        .Relative(0x20, loop)   // JR NZ,loop
        .Op({0x26, 0xC0})       // LD H,0xC0
        .Relative(0x18, loop);  // JR loop
}
}

void Begin(CodeBuilder& code)
{
    code.Op({0xF3})                                    // DI
        .Op({0x31, Low(STACK_TOP), High(STACK_TOP)});  // LD SP,STACK_TOP
}

uint16_t TestProgram::Symbol(const std::string& symbol) const
{
    const auto found = symbols.find(symbol);
    if (found == symbols.end()) {
        throw std::out_of_range(name + " has no symbol " + symbol);
    }
    return found->second;
}

CodeBuilder NewProgram(std::initializer_list<std::pair<int, const char*>> handlers)
{
    CodeBuilder code(ENTRY_POINT);
    code.Absolute(0xC3, "start");  // JP start
    for (const auto& [interrupt, label] : handlers) {
        code.Org(static_cast<uint16_t>(INTERRUPT_VECTORS + 8 * interrupt)).Absolute(0xC3, label);  // JP handler
    }
    code.Org(RomImage::CODE_START).Label("start");
    return code;
}

TestProgram Finish(const std::string& name, const CodeBuilder& code)
{
    TestProgram program{name, RomImage(), code.Symbols()};
    code.PlaceInto(program.rom);
    return program;
}

TestProgram CpuBoundProgram()
{
    CodeBuilder code = NewProgram();
    code.Symbol("passes", 0xFF80).Symbol("sum", 0xFF81).Symbol("sum_high", 0xFF82);
    Begin(code);
    Copy(code, "entity_start", ENTITIES, 4 * ENTITY_COUNT);
    Copy(code, "table_start", TABLE, 256);
    code.Op({0xAF});  // XOR A
    StoreVariable(code, "passes");
    code.Label("main_loop")
        .Absolute(0xCD, "move_entities")   // CALL move_entities
        .Absolute(0xCD, "checksum_table")  // CALL checksum_table
        .Absolute(0xCD, "scramble_table");  // CALL scramble_table
    LoadVariable(code, "passes");
    code.Op({0xE6, 0x03})                  // AND 3
        .Absolute(0xCC, "copy_block");     // CALL Z,copy_block
    Count(code, "passes");
    code.Relative(0x18, "main_loop");      // JR main_loop
    code.Label("copy_block");
    Copy(code, "table_start", COPY_DESTINATION, 64);
    code.Op({0xC9});                       // RET
    MoveEntities(code);
    ChecksumTable(code);
    ScrambleTable(code);
    Library(code);
    code.Label("entity_start").Data(EntityStart());
    code.Label("table_start").Data(TableStart());
    return Finish("cpu_bound", code);
}

TestProgram GameSceneProgram()
{
    CodeBuilder code = NewProgram({{0, "vblank_handler"}, {1, "stat_handler"}, {2, "timer_handler"}});
    code.Symbol("vblank_flag", 0xFF90)
        .Symbol("scroll_x", 0xFF91)
        .Symbol("scroll_y", 0xFF92)
        .Symbol("frames", 0xFF93)
        .Symbol("music_ticks", 0xFF94)
        .Symbol("stat_hits", 0xFF95);
    Begin(code);
    LcdOff(code);
    const std::vector<uint8_t> tiles = GameTiles();
    Copy(code, "tiles", TILES, static_cast<uint16_t>(tiles.size()));
    // The background map: tile (L xor L rotated) & 7 at each address.
    code.Op({0x21, Low(BG_MAP), High(BG_MAP)})  // LD HL,BG_MAP
        .Label("map_next")
        .Op({0x7D})                             // LD A,L
        .Op({0x0F})                             // RRCA
        .Op({0xAD})                             // XOR L
        .Op({0xE6, 0x07})                       // AND 7
        .Op({0x22})                             // LD (HL+),A
        .Op({0x7C})                             // LD A,H
        .Op({0xFE, High(WINDOW_MAP)})           // CP 0x9C
        .Relative(0x20, "map_next");            // JR NZ,map_next
    Fill(code, WINDOW_MAP, MAP_SIZE, WINDOW_TILE);
    Fill(code, SHADOW_OAM, OAM_SIZE, 0x00);
    Copy(code, "sprite_start", SHADOW_OAM, static_cast<uint16_t>(GameSprites().size()));
    Copy(code, "velocity_start", VELOCITIES, BOUNCERS);
    InstallDmaRoutine(code);
    RunDma(code, High(SHADOW_OAM));
    Fill(code, 0xFF90, 6, 0x00);
    WriteRegister(code, io::BGP, 0xE4);
    WriteRegister(code, io::OBP0, 0x0C);  // colour 1 as shade 3
    WriteRegister(code, io::OBP1, 0x3C);  // colours 1 and 2 as shade 3
    WriteRegister(code, io::WY, 112);
    WriteRegister(code, io::WX, 7);
    WriteRegister(code, io::LYC, 56);
    WriteRegister(code, io::STAT, 0x40);  // LY=LYC interrupt
    WriteRegister(code, io::TMA, 0xC0);
    WriteRegister(code, io::TAC, 0x04);   // on, 1024 T-cycles a step: an interrupt about once a frame
    WriteRegister(code, io::IE, 0x07);    // VBlank, STAT, timer
    code.Op({0xAF})                       // XOR A
        .Op({0xE0, io::IF});              // LDH (IF),A
    WriteRegister(code, io::LCDC, GAME_LCDC);
    code.Op({0xFB})                       // EI
        .Label("main")
        .Op({0x76});                      // HALT
    LoadVariable(code, "vblank_flag");
    code.Op({0xA7})                       // AND A
        .Relative(0x28, "main")           // JR Z,main
        .Op({0xAF});                      // XOR A
    StoreVariable(code, "vblank_flag");
    code.Absolute(0xCD, "update_sprites");  // CALL update_sprites
    Count(code, "scroll_x");
    Count(code, "frames");
    code.Op({0xE6, 0x01})                 // AND 1
        .Relative(0x20, "main");          // JR NZ,main
    Count(code, "scroll_y");
    code.Relative(0x18, "main");          // JR main
    UpdateSprites(code);
    GameHandlers(code);
    Library(code);
    DmaCode(code);
    code.Label("tiles").Data(tiles);
    code.Label("sprite_start").Data(GameSprites());
    code.Label("velocity_start").Data(GameVelocities());
    return Finish("game_scene", code);
}

TestProgram HaltTimerProgram()
{
    CodeBuilder code = NewProgram({{2, "timer_handler"}});
    code.Symbol("serviced", 0xFF90).Symbol("woken", 0xFF91).Symbol("replayed", 0xFF92);
    Begin(code);
    Fill(code, 0xFF90, 3, 0x00);
    WriteRegister(code, io::TMA, 0xF0);
    WriteRegister(code, io::TAC, 0x05);  // on, 16 T-cycles a step
    WriteRegister(code, io::IE, 0x04);   // timer
    code.Label("loop")
        .Op({0xFB})                      // EI
        .Op({0x76})                      // HALT      serviced on waking
        .Op({0x00})                      // NOP
        .Op({0xF3})                      // DI
        .Op({0xAF})                      // XOR A
        .Op({0xE0, io::IF})              // LDH (IF),A
        .Op({0x76});                     // HALT      woken, not serviced
    Count(code, "woken");
    code.Label("wait_pending")
        .Op({0xF0, io::IF})              // LDH A,(IF)
        .Op({0xE6, 0x04})                // AND 4
        .Relative(0x28, "wait_pending")  // JR Z,wait_pending
        .Op({0xAF})                      // XOR A
        .Op({0x76})                      // HALT      pending: does not halt
        .Op({0x3C});                     // INC A     runs twice
    StoreVariable(code, "replayed");
    code.Op({0xAF})                      // XOR A
        .Op({0xE0, io::IF})              // LDH (IF),A
        .Relative(0x18, "loop");         // JR loop
    CountingHandler(code, "timer_handler", "serviced");
    Library(code);
    return Finish("halt_timer", code);
}

TestProgram HaltLcdProgram()
{
    CodeBuilder code = NewProgram({{0, "vblank_handler"}, {1, "stat_handler"}});
    code.Symbol("vblanks", 0xFF90)
        .Symbol("stat_mode0", 0xFF91)
        .Symbol("stat_mode1", 0xFF92)
        .Symbol("stat_mode2", 0xFF93)
        .Symbol("stat_mode3", 0xFF94)
        .Symbol("lyc_hits", 0xFF95)
        .Symbol("source", 0xFF96);
    Begin(code);
    Fill(code, 0xFF90, 7, 0x00);
    WriteRegister(code, io::STAT, 0x48);  // HBlank and LY=LYC
    WriteRegister(code, io::LYC, 20);
    HaltLoop(code, 0x03);

    code.Label("vblank_handler")
        .Op({0xF5})                        // PUSH AF
        .Op({0xE5})                        // PUSH HL
        .Op({0xD5});                       // PUSH DE
    Count(code, "vblanks");
    code.Absolute(0xCD, "next_source")     // CALL next_source
        .Absolute(0x21, "stat_sources")    // LD HL,stat_sources
        .Absolute(0xCD, "table_entry")     // CALL table_entry
        .Op({0xE0, io::STAT})              // LDH (STAT),A
        .Op({0xF0, io::LYC})               // LDH A,(LYC)
        .Op({0xC6, 37})                    // ADD A,37
        .Op({0xFE, 144})                   // CP 144
        .Relative(0x38, "lyc_set")         // JR C,lyc_set
        .Op({0xD6, 144})                   // SUB 144
        .Label("lyc_set")
        .Op({0xE0, io::LYC})               // LDH (LYC),A
        .Op({0xD1})                        // POP DE
        .Op({0xE1})                        // POP HL
        .Op({0xF1})                        // POP AF
        .Op({0xD9});                       // RETI
    code.Label("stat_sources").Op({0x48, 0x60, 0x50});  // HBlank, OAM search, VBlank; each with LY=LYC
    Rotation(code, "next_source", "source", 3);
    TableEntry(code);

    code.Label("stat_handler")
        .Op({0xF5})                        // PUSH AF
        .Op({0xC5})                        // PUSH BC
        .Op({0xF0, io::STAT})              // LDH A,(STAT)
        .Op({0x47})                        // LD B,A
        .Op({0xE6, 0x03})                  // AND 3
        .Op({0xC6, HighRamOffset(code, "stat_mode0")})  // ADD A,stat_mode0
        .Op({0x4F})                        // LD C,A
        .Op({0xF2})                        // LD A,(C)
        .Op({0x3C})                        // INC A
        .Op({0xE2})                        // LD (C),A
        .Op({0xCB, 0x50})                  // BIT 2,B
        .Relative(0x28, "stat_done");      // JR Z,stat_done
    Count(code, "lyc_hits");
    code.Label("stat_done")
        .Op({0xC1})                        // POP BC
        .Op({0xF1})                        // POP AF
        .Op({0xD9});                       // RETI
    Library(code);
    return Finish("halt_lcd", code);
}

TestProgram MidlineWritesProgram()
{
    CodeBuilder code = NewProgram();
    Begin(code);
    SetUpPicture(code, "midline_tiles", 2 * TILE_BYTES, 0, 1);
    code.Op({0xAF})                       // XOR A
        .Op({0xE0, io::WY});              // LDH (WY),A
    WriteRegister(code, io::WX, 167);     // the window starts off the screen
    WriteRegister(code, io::LCDC, 0xF1);  // LCD, window map 0x9C00, window, tiles 0x8000, background
    code.Label("line_loop")
        .Op({0xF0, io::LY})               // LDH A,(LY)
        .Op({0x47})                       // LD B,A
        .Label("wait_line_change")
        .Op({0xF0, io::LY})               // LDH A,(LY)
        .Op({0xB8})                       // CP B
        .Relative(0x28, "wait_line_change")  // JR Z,wait_line_change
        .Op({0xFE, 144})                  // CP 144
        .Relative(0x30, "line_loop")      // JR NC,line_loop   no writes in VBlank
        .Op({0x47})                       // LD B,A
        .Op({0xE6, 0x0F})                 // AND 15
        .Op({0x3C})                       // INC A
        .Label("delay")
        .Op({0x3D})                       // DEC A
        .Relative(0x20, "delay")          // JR NZ,delay       16 T-cycles a round
        .Op({0xCB, 0x40})                 // BIT 0,B
        .Op({0x3E, 0xE4})                 // LD A,0xE4
        .Relative(0x28, "write_bgp")      // JR Z,write_bgp
        .Op({0x3E, 0xCC})                 // LD A,0xCC
        .Label("write_bgp")
        .Op({0xE0, io::BGP})              // LDH (BGP),A
        .Op({0x78})                       // LD A,B
        .Op({0xE6, 0x03})                 // AND 3
        .Relative(0x28, "write_scx")      // JR Z,write_scx
        .Op({0x3D})                       // DEC A
        .Relative(0x28, "write_scy")      // JR Z,write_scy
        .Op({0x3D})                       // DEC A
        .Relative(0x28, "write_wx")       // JR Z,write_wx
        .Op({0xF0, io::LCDC})             // LDH A,(LCDC)
        .Op({0xEE, 0x20})                 // XOR 0x20          window on or off
        .Op({0xE0, io::LCDC})             // LDH (LCDC),A
        .Relative(0x18, "line_loop")      // JR line_loop
        .Label("write_scx")
        .Op({0x78})                       // LD A,B
        .Op({0xE0, io::SCX})              // LDH (SCX),A
        .Relative(0x18, "line_loop")      // JR line_loop
        .Label("write_scy")
        .Op({0x78})                       // LD A,B
        .Op({0xE0, io::SCY})              // LDH (SCY),A
        .Relative(0x18, "line_loop")      // JR line_loop
        .Label("write_wx")
        .Op({0x78})                       // LD A,B
        .Op({0xC6, 40})                   // ADD A,40
        .Op({0xE0, io::WX})               // LDH (WX),A
        .Relative(0x18, "line_loop");     // JR line_loop
    Library(code);
    // Tile 0: the left half colour 1, the right half colour 2; tile 1 solid colour 1.
    std::vector<uint8_t> tiles;
    const uint8_t left[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
    const uint8_t right[8] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
    Append(tiles, TileRows(left, right));
    Append(tiles, SolidTile(1));
    code.Label("midline_tiles").Data(tiles);
    return Finish("midline_writes", code);
}

TestProgram OamDmaProgram()
{
    constexpr uint16_t TABLE_A = 0xC000;
    constexpr uint16_t TABLE_B = 0xC100;
    constexpr uint16_t TABLE_ROM = 0x4000;
    CodeBuilder code = NewProgram();
    code.Symbol("source", 0xFF90).Symbol("table_a", TABLE_A).Symbol("table_b", TABLE_B);
    Begin(code);
    SetUpPicture(code, "sprite_tile", 2 * TILE_BYTES, 0, 0);
    Copy(code, "table_a_start", TABLE_A, OAM_SIZE);
    Copy(code, "table_b_start", TABLE_B, OAM_SIZE);
    InstallDmaRoutine(code);
    code.Op({0xAF});                      // XOR A
    StoreVariable(code, "source");
    WriteRegister(code, io::LCDC, 0x93);  // LCD, tiles 0x8000, sprites, background
    code.Label("main");
    WaitLine(code, 144);
    code.Absolute(0xCD, "next_dma");      // CALL next_dma
    WaitLine(code, 72);
    code.Absolute(0xCD, "next_dma")       // CALL next_dma
        .Relative(0x18, "main");          // JR main
    code.Label("next_dma")
        .Absolute(0xCD, "next_source")    // CALL next_source
        .Absolute(0x21, "sources")        // LD HL,sources
        .Absolute(0xCD, "table_entry")    // CALL table_entry
        .Absolute(0xC3, "dma_routine");   // JP dma_routine
    code.Label("sources").Op({High(TABLE_A), High(TABLE_B), High(TABLE_ROM)});
    Rotation(code, "next_source", "source", 3);
    TableEntry(code);
    Library(code);
    DmaCode(code);
    code.Label("sprite_tile").Data(SolidTile(0)).Data(SolidTile(3));
    std::vector<uint8_t> table_a;
    std::vector<uint8_t> table_b;
    std::vector<uint8_t> table_rom;
    for (int i = 0; i < 10; ++i) {
        AddSprite(table_a, 40, 8 + 15 * i, 1, 0);
        AddSprite(table_b, 100, 12 + 14 * i, 1, 0);
        AddSprite(table_rom, 60 + 4 * i, 16 + 13 * i, 1, 0);
        AddSprite(table_rom, 130, 20 + 8 * i, 1, 0);
    }
    code.Label("table_a_start").Data(FullTable(table_a));
    code.Label("table_b_start").Data(FullTable(table_b));
    code.Org(TABLE_ROM).Label("table_rom").Data(FullTable(table_rom));
    return Finish("oam_dma", code);
}

TestProgram WindowProgram()
{
    CodeBuilder code = NewProgram({{0, "vblank_handler"}, {1, "stat_handler"}});
    Begin(code);
    SetUpPicture(code, "window_tiles", 2 * TILE_BYTES, 0, 1);
    WriteRegister(code, io::WY, 40);
    WriteRegister(code, io::WX, 87);
    WriteRegister(code, io::LYC, 90);
    WriteRegister(code, io::STAT, 0x40);  // LY=LYC interrupt
    WriteRegister(code, io::LCDC, 0xF1);  // LCD, window map 0x9C00, window, tiles 0x8000, background
    HaltLoop(code, 0x03);

    code.Label("vblank_handler")
        .Op({0xF5})                       // PUSH AF
        .Op({0xF0, io::LCDC})             // LDH A,(LCDC)
        .Op({0xF6, 0x20})                 // OR 0x20      window on
        .Op({0xE0, io::LCDC})             // LDH (LCDC),A
        .Op({0x3E, 87})                   // LD A,87
        .Op({0xE0, io::WX})               // LDH (WX),A
        .Op({0x3E, 90})                   // LD A,90
        .Op({0xE0, io::LYC})              // LDH (LYC),A
        .Op({0xF1})                       // POP AF
        .Op({0xD9});                      // RETI
    code.Label("stat_handler")
        .Op({0xF5})                       // PUSH AF
        .Op({0xF0, io::LYC})              // LDH A,(LYC)
        .Op({0xFE, 90})                   // CP 90
        .Relative(0x20, "not_90")         // JR NZ,not_90
        .Op({0xF0, io::LCDC})             // LDH A,(LCDC)
        .Op({0xE6, 0xDF})                 // AND 0xDF     window off
        .Op({0xE0, io::LCDC})             // LDH (LCDC),A
        .Op({0x3E, 110})                  // LD A,110
        .Relative(0x18, "next_lyc")       // JR next_lyc
        .Label("not_90")
        .Op({0xFE, 110})                  // CP 110
        .Relative(0x20, "not_110")        // JR NZ,not_110
        .Op({0xF0, io::LCDC})             // LDH A,(LCDC)
        .Op({0xF6, 0x20})                 // OR 0x20      window on
        .Op({0xE0, io::LCDC})             // LDH (LCDC),A
        .Op({0x3E, 125})                  // LD A,125
        .Relative(0x18, "next_lyc")       // JR next_lyc
        .Label("not_110")
        .Op({0x3E, 47})                   // LD A,47
        .Op({0xE0, io::WX})               // LDH (WX),A
        .Op({0x3E, 90})                   // LD A,90
        .Label("next_lyc")
        .Op({0xE0, io::LYC})              // LDH (LYC),A
        .Op({0xF1})                       // POP AF
        .Op({0xD9});                      // RETI
    Library(code);
    code.Label("window_tiles").Data(SolidTile(0)).Data(SolidTile(3));
    return Finish("window", code);
}

TestProgram SpritesProgram()
{
    CodeBuilder code = NewProgram({{0, "vblank_handler"}, {1, "stat_handler"}});
    Begin(code);
    SetUpPicture(code, "sprite_tiles", 7 * TILE_BYTES, 0, 0);
    // The background tile behind the priority sprite: map row 6, column 5.
    code.Op({0x3E, 6})                    // LD A,6
        .Op({0xEA, Low(BG_MAP + 32 * 6 + 5), High(BG_MAP + 32 * 6 + 5)});  // LD (map),A
    Copy(code, "sprite_table", OAM, OAM_SIZE);
    WriteRegister(code, io::LYC, 96);
    WriteRegister(code, io::STAT, 0x40);  // LY=LYC interrupt
    WriteRegister(code, io::LCDC, 0x93);  // LCD, tiles 0x8000, 8x8 sprites, background
    HaltLoop(code, 0x03);
    LcdcHandler(code, "vblank_handler", 0x00, 0xFB);  // 8x8 sprites
    LcdcHandler(code, "stat_handler", 0x04, 0xFF);    // 8x16 sprites
    Library(code);

    const uint8_t left_column[8] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    const uint8_t top_row[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t left_half[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
    std::vector<uint8_t> tiles = SolidTile(0);
    Append(tiles, SolidTile(1));                       // 1
    Append(tiles, TileRows(left_column, left_column));  // 2: left column colour 3
    Append(tiles, TileRows(top_row, top_row));          // 3: top row colour 3
    Append(tiles, SolidTile(1));                       // 4: upper half of the 8x16 sprite
    Append(tiles, SolidTile(2));                       // 5: its lower half
    Append(tiles, TileRows(left_half, left_half));      // 6: background, left half colour 3
    code.Label("sprite_tiles").Data(tiles);

    std::vector<uint8_t> table;
    for (int i = 0; i < 12; ++i) {
        AddSprite(table, 32, 8 + 12 * i, 1, 0x00);
    }
    AddSprite(table, 64, 48, 1, 0x80);    // behind the background
    AddSprite(table, 64, 68, 2, 0x20);    // X flip
    AddSprite(table, 64, 88, 3, 0x40);    // Y flip
    AddSprite(table, 116, 108, 4, 0x00);  // 8x16 below line 96
    AddSprite(table, 64, 128, 1, 0x00);   // overlapping: lower x first
    AddSprite(table, 64, 132, 5, 0x10);   // OBP1
    code.Label("sprite_table").Data(FullTable(table));
    return Finish("sprites", code);
}

TestProgram LcdOffOnProgram()
{
    CodeBuilder code = NewProgram();
    code.Symbol("off_ly", 0xFF90).Symbol("off_stat", 0xFF91).Symbol("toggles", 0xFF92);
    Begin(code);
    SetUpPicture(code, "shade_3_tile", TILE_BYTES, 0, 0);
    Fill(code, 0xFF90, 3, 0x00);
    WriteRegister(code, io::LCDC, 0x91);  // LCD, tiles 0x8000, background
    code.Label("main");
    WaitLine(code, 144);
    WaitLine(code, 50);
    LcdOff(code);
    code.Label("lcd_is_off")
        .Op({0xF0, io::LY});              // LDH A,(LY)
    StoreVariable(code, "off_ly");
    code.Op({0xF0, io::STAT});            // LDH A,(STAT)
    StoreVariable(code, "off_stat");
    code.Op({0x3E, 200})                  // LD A,200
        .Label("off_delay")
        .Op({0x3D})                       // DEC A
        .Relative(0x20, "off_delay");     // JR NZ,off_delay
    WriteRegister(code, io::LCDC, 0x91);
    Count(code, "toggles");
    code.Relative(0x18, "main");          // JR main
    Library(code);
    code.Label("shade_3_tile").Data(SolidTile(3));
    return Finish("lcd_off_on", code);
}

TestProgram UndefinedOpcodeProgram()
{
    CodeBuilder code = NewProgram({{0, "vblank_handler"}});
    code.Symbol("vblanks", 0xFF90);
    Begin(code);
    Fill(code, 0xFF90, 1, 0x00);
    WriteRegister(code, io::IE, 0x01);    // VBlank
    code.Op({0xAF})                       // XOR A
        .Op({0xE0, io::IF})               // LDH (IF),A
        .Op({0xFB})                       // EI
        .Label("main")
        .Op({0x76});                      // HALT
    LoadVariable(code, "vblanks");
    code.Op({0xFE, 3})                    // CP 3
        .Relative(0x38, "main");          // JR C,main
    WaitLine(code, 70);
    code.Op({0xD3})                       // undefined
        .Label("after_undefined")
        .Relative(0x18, "after_undefined");  // JR after_undefined
    CountingHandler(code, "vblank_handler", "vblanks");
    Library(code);
    TestProgram program = Finish("undefined_opcode", code);
    program.ends_by_fault = true;
    return program;
}

TestProgram VramOamGatesProgram()
{
    constexpr uint16_t VRAM_PROBE = 0x9FF0;
    constexpr uint16_t OAM_PROBE = 0xFE9C;
    CodeBuilder code = NewProgram();
    code.Symbol("samples", 0xFF90).Symbol("samples_high", 0xFF91);
    Begin(code);
    Fill(code, 0xFF90, 2, 0x00);
    code.Op({0x21, 0x00, 0xC0})           // LD HL,0xC000
        .Op({0x1E, 0x00})                 // LD E,0
        .Label("sample")
        .Op({0x1C})                       // INC E              the value to write
        .Op({0xF0, io::STAT})             // LDH A,(STAT)
        .Op({0xE6, 0x03})                 // AND 3
        .Op({0x57})                       // LD D,A
        .Op({0x7B})                       // LD A,E
        .Op({0xEA, Low(VRAM_PROBE), High(VRAM_PROBE)})  // LD (VRAM_PROBE),A
        .Op({0xEA, Low(OAM_PROBE), High(OAM_PROBE)})    // LD (OAM_PROBE),A
        .Op({0xFA, Low(VRAM_PROBE), High(VRAM_PROBE)})  // LD A,(VRAM_PROBE)
        .Op({0xBB})                       // CP E
        .Relative(0x20, "vram_refused")   // JR NZ,vram_refused
        .Op({0xCB, 0xD2})                 // SET 2,D
        .Label("vram_refused")
        .Op({0xFA, Low(OAM_PROBE), High(OAM_PROBE)})    // LD A,(OAM_PROBE)
        .Op({0xBB})                       // CP E
        .Relative(0x20, "oam_refused")    // JR NZ,oam_refused
        .Op({0xCB, 0xDA})                 // SET 3,D
        .Label("oam_refused");
    CountWide(code, "samples");
    code.Op({0x7A})                       // LD A,D
        .Op({0x22});                      // LD (HL+),A
    NextRound(code, "sample");
    Library(code);
    return Finish("vram_oam_gates", code);
}

TestProgram TimerReadsProgram()
{
    CodeBuilder code = NewProgram({{2, "timer_handler"}});
    code.Symbol("timer_interrupts", 0xFF90).Symbol("samples", 0xFF91).Symbol("samples_high", 0xFF92);
    Begin(code);
    Fill(code, 0xFF90, 3, 0x00);
    WriteRegister(code, io::TMA, 0xF0);
    WriteRegister(code, io::TIMA, 0xF0);
    WriteRegister(code, io::TAC, 0x04);
    WriteRegister(code, io::IE, 0x04);    // timer
    code.Op({0xAF})                       // XOR A
        .Op({0xE0, io::IF})               // LDH (IF),A
        .Op({0xFB})                       // EI
        .Op({0x21, 0x00, 0xC0})           // LD HL,0xC000
        .Op({0x0E, 0x00})                 // LD C,0
        .Label("sample")
        .Op({0xF0, io::DIV})              // LDH A,(DIV)
        .Op({0x22})                       // LD (HL+),A
        .Op({0xF0, io::TIMA})             // LDH A,(TIMA)
        .Op({0x22});                      // LD (HL+),A
    CountWide(code, "samples");
    code.Op({0x0C})                       // INC C
        .Op({0x79})                       // LD A,C
        .Op({0xE6, 0x07})                 // AND 7
        .Op({0x3C})                       // INC A
        .Label("delay")
        .Op({0x3D})                       // DEC A
        .Relative(0x20, "delay")          // JR NZ,delay
        .Op({0x79})                       // LD A,C
        .Op({0xE6, 0x1F})                 // AND 31
        .Relative(0x20, "keep_div")       // JR NZ,keep_div
        .Op({0xE0, io::DIV})              // LDH (DIV),A        reset
        .Label("keep_div")
        .Op({0x79})                       // LD A,C
        .Op({0xE6, 0x3F})                 // AND 63
        .Relative(0x20, "keep_clock")     // JR NZ,keep_clock
        .Op({0xF0, io::TAC})              // LDH A,(TAC)
        .Op({0x3C})                       // INC A
        .Op({0xF6, 0x04})                 // OR 4
        .Op({0xE6, 0x07})                 // AND 7              the next clock, still on
        .Op({0xE0, io::TAC})              // LDH (TAC),A
        .Label("keep_clock")
        .Op({0x79})                       // LD A,C
        .Op({0xE6, 0x0F})                 // AND 15
        .Op({0xFE, 0x08})                 // CP 8
        .Relative(0x20, "no_halt")        // JR NZ,no_halt
        .Op({0x76})                       // HALT
        .Op({0x00})                       // NOP
        .Label("no_halt");
    NextRound(code, "sample");
    CountingHandler(code, "timer_handler", "timer_interrupts");
    Library(code);
    return Finish("timer_reads", code);
}

std::vector<TestProgram> FixturePrograms()
{
    return {
        CpuBoundProgram(),      GameSceneProgram(),       HaltTimerProgram(),    HaltLcdProgram(),
        MidlineWritesProgram(), OamDmaProgram(),          WindowProgram(),       SpritesProgram(),
        LcdOffOnProgram(),      UndefinedOpcodeProgram(), VramOamGatesProgram(), TimerReadsProgram(),
    };
}

void PrintTo(const TestProgram& program, std::ostream* out)
{
    *out << program.name;
}

bool LoadTestProgram(TestMachine& machine, const TestProgram& program)
{
    std::srand(POWER_ON_SEED);
    return machine.Load(program.rom);
}

bool RunFrame(Emulator& emulator)
{
    try {
        emulator.Update();
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}
