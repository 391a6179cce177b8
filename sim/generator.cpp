/*
 * Fills the simulator's database with invented help desk tickets, their activities and the users
 * who logged them. generateData hands the work to a Generator, which takes one "now", builds the
 * queues and users, and runs the whole load in one transaction. Tickets are first made in memory;
 * activities are then written one by one, and each moves its ticket's first start and last
 * activity. The ticket rows go in after that, because their start, update and closing dates depend
 * on those values. Two random streams derived from the same seed keep the choice of tickets apart
 * from the number of activities.
 */
#include "sim/generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "chargeability/team_roster.h"

namespace deskrelay::sim {
namespace {

// Times are int64_t milliseconds throughout, so durations add up without conversion; toMs and
// fromMs translate at the edges.
constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 60 * kMin;
constexpr int64_t kDay = 24 * kHour;

// splitmix64: small, fast, and the same on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  // The state moves by a fixed step and the mixing works on a copy, so a seed of 0 is as good as
  // another. The unsigned arithmetic wraps, which the algorithm relies on. The results depend on
  // the order of calls: one more draw anywhere shifts all later values of that stream.
  uint64_t next() {
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Inclusive.
  int64_t range(int64_t lo, int64_t hi) {
    // An empty or one-value range returns lo without a draw, so the stream does not advance. This
    // also keeps range(0, -1) from dividing by zero below.
    if (hi <= lo) return lo;
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
  // The top 53 bits fill a double's precision exactly. The result lies in 0 <= x < 1, so a scaled
  // value stays below its upper bound.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  // The list must have at least one element. A list of one gives that element without a draw.
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(range(0, static_cast<int64_t>(v.size()) - 1))];
  }

 private:
  uint64_t s_;
};

// Absolute time in milliseconds since 1970-01-01 00:00 of the local calendar.
int64_t toMs(const DateTime& d) { return d.days * kDay + d.ms; }
// Rounds the day down, also before 1970, so that ms stays within 0 .. kDay - 1. For t = -1 the day
// is -1 and ms is 86'399'999; plain division would give day 0 and ms -1.
DateTime fromMs(int64_t t) {
  int64_t days = t >= 0 ? t / kDay : -((-t + kDay - 1) / kDay);
  return {days, t - days * kDay};
}
std::string fmtMs(int64_t t) { return formatDateTime(fromMs(t)); }
std::string fmtS(int64_t t) { return formatDateTimeNoMillis(fromMs(t)); }
int64_t dayOf(int64_t t) { return fromMs(t).days; }
int weekday(int64_t day) { return weekdaySunday1(day); }  // 1 Sunday .. 7 Saturday

// A queue and the material for its tickets. The lists passed to Rng::pick need at least one entry.
// Members are indices and not pointers, because the user vector still grows while the queues are
// built.
struct Queue {
  std::string name;
  std::vector<int> members;  // indices into users
  // May hold {cidade}, {ic}, {n} and {m}, which writeTickets replaces.
  std::vector<std::string> titles;
  struct Category {
    std::string level1;
    std::vector<std::string> level2;
    // An empty text is an ordinary choice here and leaves the third level blank for some tickets.
    std::vector<std::string> level3;
  };
  std::vector<Category> categories;
  std::vector<std::string> icPrefixes;
};

struct User {
  int64_t id;
  std::string name;
};

// What must be known about a ticket before its activities exist. The texts are chosen later, in
// writeTickets. Times are milliseconds as in toMs, and -1 means none so far.
struct Ticket {
  int64_t numero = 0;
  int queue = 0;
  int64_t openT = 0;
  std::string status;
  // Indexes kPriorities, kSla and kSlaHours alike, so it must stay within 0 .. 3.
  int priority = 0;  // index
  // filled while the activities are generated
  int64_t firstStart = -1;
  int64_t lastActivity = -1;
  int64_t activities = 0;
};

// Length and order of this and the following lists are part of the generated data: pick reduces a
// random number by the list's size, so an added entry changes the choices made for an existing
// seed. Apostrophes, ampersands and accents need no escaping here because the values are bound,
// not pasted into SQL.
const std::vector<std::string> kCustomers = {
    "VALDORA",          "QUINTALUX",           "MERIDIANA S/A",   "Irmãos Câmara & Filhos",
    "O'Hara Têxtil",    "Solaris Agro",        "Brumado Transportes", "Cooperativa Vale Áureo",
    "Hospital São Lucano", "Grupo Ipê-Roxo"};
const std::vector<std::string> kRequesters = {
    "Olegário Pestana",  "Rosângela Tupinambá", "Wellington Sardinha", "Ivonete Carrasqueira",
    "Gumercindo Prata",  "Eulália Maranhão",    "Teodoro Quaresma",    "Judite Barroso Cunha",
    "Anacleto Vilela",   "Marieta Sobral",      "Cleonice Abreu Taques", "Deusdete Mourão"};
const std::vector<std::string> kCities = {
    "São Paulo - SP",    "Curitiba - PR",   "Recife - PE",        "Porto Alegre - RS",
    "Belo Horizonte - MG", "Goiânia - GO",  "Florianópolis - SC", "Manaus - AM"};
// Statuses of tickets that are not closed. "Aguardando atendimento" is compared by its exact text
// in fill and writeTickets, so a change of wording has to be made there too.
const std::vector<std::string> kStatusesOpen = {"Em atendimento", "Aguardando atendimento", "Suspenso",
                                                "Aguardando cliente"};
const std::vector<std::string> kTypes = {"5. Solicitação", "INCIDENTE", "Projeto", "REQ - Cliente"};
const std::vector<std::string> kPriorities = {"1 - Crítica", "2 - Alta", "3 - Média", "4 - Baixa"};
const std::vector<std::string> kSla = {"4 horas", "8 horas", "24 horas", "72 horas"};
// The hours behind the texts of kSla, entry by entry; the deadline is computed from these numbers
// while the text is just stored.
const int kSlaHours[] = {4, 8, 24, 72};
const std::vector<std::string> kModes = {"E-mail", "Portal", "Telefone", "Monitoramento"};
const std::vector<std::string> kImpacts = {"um usuário", "um departamento inteiro", "todas as filiais",
                                           "o faturamento do dia"};
const std::vector<std::string> kSymptoms = {"Lentidão", "Sem acesso", "Erro intermitente",
                                            "Serviço indisponível", "Mensagem de erro na tela"};
const std::vector<std::string> kSolutions = {
    "Serviço reiniciado e configuração corrigida.",
    "Substituído o cabo de uplink; link estabilizado.",
    "Senha redefinida e conta desbloqueada no Active Directory.",
    "Espaço em disco liberado & rotação de logs ajustada.",
    "Regra de firewall criada conforme solicitação.",
    "Aplicado patch do fornecedor; erro \"0x80070005\" não ocorre mais.",
};
const std::vector<std::string> kActivityTexts = {
    "Análise inicial realizada; coletados logs do equipamento.",
    "Contato com o usuário para validar o cenário.",
    "Aplicada correção e solicitada validação ao cliente.",
    "Escalado para o fornecedor & aguardando retorno.",
    "Reiniciado o serviço; monitorando por 30 minutos.",
    "Atualizada a documentação técnica do ambiente.",
    "Ajustada regra de firewall: origem 10.20.0.0/16 -> destino 172.16.5.10 porta 443.",
    "Teste de conectividade: latência < 20 ms após o ajuste.",
    "Cliente informou que o erro \"timeout\" persiste.",
    "Reunião com o cliente para alinhamento de prazo.\nPróximos passos definidos em ata.",
    "Executado checklist de pós-mudança; sem pendências.",
    "Verificada a replicação entre os controladores de domínio.",
    "Liberado espaço em disco removendo arquivos temporários.",
    "Criado snapshot antes da intervenção.",
    "Chamado aguardando janela de manutenção aprovada pelo cliente.",
    "Validação concluída com sucesso; usuário confirmou o funcionamento.",
    "Plantão: atendimento fora do horário comercial a pedido do cliente.",
    "Revisão da VPN client-to-site do usuário remoto.",
    "Coletado dump de memória para análise.\nEnviado ao fabricante sob o protocolo nº 4471.",
    "Usuário não retornou; nova tentativa de contato às 14h.",
};

// Fills users as it goes: a user's id follows from the position, so a change in the order of the
// teams or members gives people other ids. The two fixed queues at the end are added whatever the
// rosters hold, so the result is not empty.
std::vector<Queue> buildQueues(std::vector<User>& users) {
  std::vector<Queue> qs;
  // Ids start at 1001: with no users yet the first gets 1001 and index 0 is returned. Names are
  // not compared, so the same name added twice becomes two users.
  auto addUser = [&](std::string_view name) {
    users.push_back({1001 + static_cast<int64_t>(users.size()), std::string(name)});
    return static_cast<int>(users.size()) - 1;
  };
  using C = Queue::Category;
  for (const auto& team : chargeability::kTeamRosters) {
    Queue q;
    // Tickets are tied to their queue by this full text, and the well-known tickets look it up
    // with queueIndex, so prefix and key must match there.
    q.name = "TORVIN - " + std::string(team.key);
    for (std::string_view m : team.members) q.members.push_back(addUser(m));
    std::string_view k = team.key;
    if (k == "REDES") {
      q.titles = {"Lentidão no link MPLS da filial {cidade}",
                  "Queda do túnel VPN entre matriz e filial {cidade}",
                  "Switch de acesso {ic} sem gerência",
                  "Liberação de regra no firewall para o servidor 10.20.{n}.{m}",
                  "Perda de pacotes > 5% no link principal & backup",
                  "Wi-Fi corporativo \"instável\" no 3º andar"};
      q.categories = {C{"1 INC - Network", {"VPN", "Link WAN", "Wi-Fi"}, {"Site-to-site", "Queda", "Lentidão", ""}},
                      C{"2 Rede WAN/LAN", {"Switch", "Roteador", "Firewall"}, {"Configuração", ""}},
                      C{"9 Segurança", {"Firewall", "Certificados"}, {""}}};
      q.icPrefixes = {"RTR", "SW", "FW"};
    } else if (k == "CLOUD") {
      q.titles = {"Instância {ic} sem resposta", "Aumento de custo na conta Azure do cliente",
                  "Backup em nuvem falhou na madrugada", "Criar bucket para arquivos de auditoria",
                  "Alerta de uso de CPU > 90% em {ic}"};
      q.categories = {C{"5 Cloud", {"AWS", "Azure", "Backup em nuvem"}, {"Custos", "Instâncias", ""}},
                      C{"5Backup", {"Restore", ""}, {""}},
                      C{"Monitoramento", {"Zabbix", "Alertas"}, {""}}};
      q.icPrefixes = {"EC2", "AZVM"};
    } else if (k == "LINUX") {
      q.titles = {"Disco /var com 95% de uso em {ic}", "Apache retornando erro 502 <Bad Gateway>",
                  "Atualização de kernel no servidor {ic}", "Cron de rotação de logs não executa",
                  "Serviço NFS indisponível para a equipe de Engenharia"};
      q.categories = {C{"3 Servidores Linux", {"Apache", "Disco", "Kernel", "NFS"}, {"Produção", "Homologação", ""}},
                      C{"Monitoramento", {"Zabbix", "Alertas"}, {""}}};
      q.icPrefixes = {"SRVLNX"};
    } else if (k == "WINDOWS") {
      q.titles = {"Usuário bloqueado no Active Directory",
                  "Erro \"Access denied\" ao mapear unidade de rede", "IIS do portal interno fora do ar",
                  "Windows Update pendente em {ic}", "Criação de GPO para bloqueio de USB"};
      q.categories = {C{"4 Servidores Windows", {"Active Directory", "IIS", "Atualizações"}, {"Produção", ""}},
                      C{"0 Acessos", {"Senha", "Permissões"}, {""}},
                      C{"9 Segurança", {"Antivírus", "GPO"}, {""}}};
      q.icPrefixes = {"SRVWIN", "DC"};
    } else {  // VIRTUALIZAÇÃO and any other team
      q.titles = {"Datastore do cluster VMware com pouco espaço", "Snapshot antigo na VM {ic}",
                  "Migração de VM do Hyper-V para o VMware", "Host ESXi {ic} em modo de manutenção"};
      q.categories = {C{"8 Virtualização", {"VMware", "Hyper-V"}, {"Cluster", "Datastore", ""}},
                      C{"7 Infraestrutura", {"Storage"}, {""}}};
      q.icPrefixes = {"ESX", "VM"};
    }
    qs.push_back(std::move(q));
  }
  {
    Queue q;
    q.name = "TORVIN - SERVICE DESK";
    for (std::string_view m : {"Iracema D'Ávila Nunes", "Quirino Baptista Lourenço", "Sebastiana Moura Teles"})
      q.members.push_back(addUser(m));
    q.titles = {"Redefinição de senha do e-mail", "Ramal {n} sem tom de discagem",
                "Solicitação de acesso à pasta Financeiro & Controladoria", "Instalação de software de PDF",
                "Indisponibilidade intermitente do sistema de faturamento eletrônico após a troca do "
                "certificado digital A1"};
    q.categories = {C{"0 Acessos", {"Senha", "Pastas de rede"}, {""}},
                    C{"7 Telefonia", {"Ramal", "URA"}, {""}},
                    C{"Estações de trabalho", {"Software", "Impressoras"}, {""}}};
    q.icPrefixes = {"NB", "DESK"};
    qs.push_back(std::move(q));
  }
  {
    Queue q;
    q.name = "TORVIN - BANCO DE DADOS";
    for (std::string_view m : {"Ubirajara Fontes Calado", "Yolanda Perdigão Mesquita"})
      q.members.push_back(addUser(m));
    q.titles = {"Job de backup do SQL Server falhou", "Consulta lenta no ERP após atualização",
                "Criação de usuário somente leitura no PostgreSQL", "Tablespace do Oracle com 90% de uso"};
    q.categories = {C{"6 Banco de Dados", {"SQL Server", "PostgreSQL", "Oracle"}, {"Backup", "Performance", ""}}};
    q.icPrefixes = {"SQL", "ORA"};
    qs.push_back(std::move(q));
  }
  return qs;
}

// An absent name gives 0, the first queue, so the result is a usable index as long as the list is
// not empty.
int queueIndex(const std::vector<Queue>& qs, std::string_view name) {
  for (size_t i = 0; i < qs.size(); ++i)
    if (qs[i].name == name) return static_cast<int>(i);
  return 0;
}

// The first match wins if a name occurs twice, and an absent name gives user 0.
int userIndex(const std::vector<User>& users, std::string_view name) {
  for (size_t i = 0; i < users.size(); ++i)
    if (users[i].name == name) return static_cast<int>(i);
  return 0;
}

// The search goes on behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. from must not be empty, as an empty text is found at each position.
std::string replaceAll(std::string s, std::string_view from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// A prepared statement with positional binding; texts are copied.
class Insert {
 public:
  // Check ok() before use: when the SQL does not compile, st_ stays null. The -1 lets SQLite read
  // the text up to its terminating zero.
  Insert(sqlite3* db, const char* sql) : db_(db) { ok_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) == SQLITE_OK; }
  // Finalizing a null statement does nothing, so a failed preparation needs no special case.
  ~Insert() { sqlite3_finalize(st_); }
  bool ok() const { return ok_; }
  // Positions count from 1. No value binds NULL, while an empty string stays an empty text; the
  // table holds both and they are different data. SQLITE_TRANSIENT makes SQLite copy the bytes, so
  // the caller's string may be gone before run().
  Insert& text(int i, const std::optional<std::string>& v) {
    if (v) {
      sqlite3_bind_text(st_, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(st_, i);
    }
    return *this;
  }
  Insert& integer(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Insert& real(int i, std::optional<double> v) {
    if (v) {
      sqlite3_bind_double(st_, i, *v);
    } else {
      sqlite3_bind_null(st_, i);
    }
    return *this;
  }
  // Runs the insert once and readies the statement for the next row. An INSERT without a result
  // ends in SQLITE_DONE, so other codes count as errors.
  std::expected<void, std::string> run() {
    int rc = sqlite3_step(st_);
    // The reset is needed before values can be bound again. It does not clear them, hence the next
    // call: a column left unbound is then NULL and not the value of the previous row.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    if (rc != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errmsg(db_)));
    return {};
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  bool ok_ = false;
};

// One row to insert, with each time held twice: as the text that is stored, and as a number from
// which fill updates the ticket. The two must describe the same moment. NULL, an empty text and a
// date are all possible for start and end.
struct Activity {
  int64_t chamado;
  int user;
  std::string text;
  std::optional<std::string> data;  // dtacompanhamento
  std::optional<double> hours;      // nrduracao
  std::optional<std::string> start, end;
  // -1 means the activity has no such time, even where the text is empty and not NULL.
  int64_t startT = -1, endT = -1, dataT = -1;
};

class Generator {
 public:
  // The streams start from different multiples and offsets of the seed, so they differ even for
  // seed 0. The clock is read once, and all ages, limits and expiry checks of the run refer to
  // that moment.
  Generator(Database& db, const GenOptions& o)
      : db_(db),
        opt_(o),
        rng_(o.seed * 0x2545F4914F6CDD1DULL + 0x1234567ULL),
        arng_(o.seed * 0x9E3779B97F4A7C15ULL + 0x7654321ULL) {
    nowT_ = toMs(db.clock().now());
    today_ = dayOf(nowT_);
    // Must come before the lookup of sd_, and fills users_ as well.
    queues_ = buildQueues(users_);
    sd_ = queueIndex(queues_, "TORVIN - SERVICE DESK");
  }

  // The options are checked before the database is touched, so a refused call changes nothing.
  std::expected<GenStats, std::string> run() {
    if (opt_.tickets < 0) return std::unexpected("--tickets must not be negative");
    if (opt_.days < 1) return std::unexpected("--days must be at least 1");
    if (opt_.reportRows && *opt_.reportRows < kKnownTicketActivities)
      return std::unexpected("--report-rows must be at least " + std::to_string(kKnownTicketActivities) +
                             " (the well-known ticket's activities)");
    // Rows beyond the well-known ticket's own are spread over generated tickets. With none of
    // those, fill would pick index 2 of a list that holds just indices 0 and 1.
    if (opt_.reportRows && *opt_.reportRows > kKnownTicketActivities && opt_.tickets == 0)
      return std::unexpected("--report-rows needs at least one generated ticket (--tickets)");
    sqlite3* db = db_.handle();
    // The index on cdchamado is built once at the end: faster than keeping it
    // up to date through a million random inserts.
    if (auto r = db_.exec("PRAGMA synchronous = OFF; BEGIN IMMEDIATE; DROP INDEX IF EXISTS hd_acompanhamento_chamado;");
        !r)
      return std::unexpected(r.error());
    auto body = fill(db);
    if (!body) {
      (void)db_.exec("ROLLBACK;");
      return std::unexpected(body.error());
    }
    if (auto r = db_.exec("CREATE INDEX hd_acompanhamento_chamado ON hd_acompanhamento (cdchamado);"
                          "COMMIT; PRAGMA synchronous = FULL;");
        !r)
      return std::unexpected(r.error());
    return *body;
  }

 private:
  std::expected<GenStats, std::string> fill(sqlite3* db) {
    Insert act(db,
               "INSERT INTO hd_acompanhamento (cdchamado, cdusuario, dsacompanhamento, dtacompanhamento, "
               "nrduracao, dtinicioacompanhamento, dtterminoacompanhamento) VALUES (?,?,?,?,?,?,?)");
    if (!act.ok()) return std::unexpected(std::string(sqlite3_errmsg(db)));
    GenStats stats;

    // The tickets, in memory first: the activities fill in their dates.
    std::vector<Ticket> tickets;
    // Positions matter from here on: 0 is the open well-known ticket, 1 the closed one, and
    // generated tickets begin at 2.
    tickets.push_back(knownTicket());
    tickets.push_back(knownClosedTicket());
    int64_t numero = 1080000;
    for (int64_t i = 0; i < opt_.tickets; ++i) {
      // Steps of 1 to 3 keep the numbers rising and unique, with gaps: draws of 2 and 1 give
      // 1080002 and 1080003. Skipping the two reserved numbers only moves further up, so it cannot
      // cause a duplicate.
      numero += rng_.range(1, 3);
      while (numero == kKnownTicket || numero == kKnownTicketClosed) ++numero;
      tickets.push_back(randomTicket(numero));
    }

    // The one way an activity reaches the table: it updates the ticket and the statistics, then
    // inserts. Writing one by another route would leave the ticket's dates behind its activities.
    auto write = [&](Activity& a, Ticket& t) -> std::expected<void, std::string> {
      ++t.activities;
      // An unset firstStart is -1 and would win a plain minimum, so it is tested on its own.
      // Activities without a start do not count here.
      if (a.startT >= 0 && (t.firstStart < 0 || a.startT < t.firstStart)) t.firstStart = a.startT;
      // Missing times are -1 and lose against a real one, so an activity with just a record date
      // still moves lastActivity.
      int64_t last = std::max({a.endT, a.startT, a.dataT});
      t.lastActivity = std::max(t.lastActivity, last);
      ++stats.activities;
      return act.integer(1, a.chamado)
          .integer(2, users_[static_cast<size_t>(a.user)].id)
          .text(3, a.text)
          .text(4, a.data)
          .real(5, a.hours)
          .text(6, a.start)
          .text(7, a.end)
          .run();
    };

    // The closed well-known ticket gets no activities, so its DATA_INICIO stays NULL.
    for (Activity& a : knownActivities())
      if (auto r = write(a, tickets[0]); !r) return std::unexpected(r.error());

    if (opt_.reportRows) {
      // The total comes out as asked just when kKnownTicketActivities equals the number of entries
      // knownActivities returns, which is five. A request for 100 rows then leaves 95 for
      // generated tickets.
      int64_t left = *opt_.reportRows - kKnownTicketActivities;
      for (int64_t i = 0; i < left; ++i) {
        // Tickets are drawn with repetition, so some may get many activities and others none. The
        // 2 skips the well-known ones.
        size_t idx = 2 + static_cast<size_t>(arng_.range(0, opt_.tickets - 1));
        Activity a = randomActivity(tickets[idx]);
        if (auto r = write(a, tickets[idx]); !r) return std::unexpected(r.error());
      }
    } else {
      for (size_t idx = 2; idx < tickets.size(); ++idx) {
        Ticket& t = tickets[idx];
        // A ticket still waiting for attention has no activity in 70 percent of cases and
        // otherwise one; the others get 2 to 14.
        int64_t count = t.status == "Aguardando atendimento" ? (arng_.chance(0.7) ? 0 : 1) : arng_.range(2, 14);
        for (int64_t k = 0; k < count; ++k) {
          Activity a = randomActivity(t);
          if (auto r = write(a, t); !r) return std::unexpected(r.error());
        }
      }
    }

    // Has to follow the last activity, since firstStart and lastActivity are final only now.
    if (auto r = writeTickets(db, tickets); !r) return std::unexpected(r.error());
    {
      Insert u(db, "INSERT INTO ad_usuario (cdusuario, nmusuario) VALUES (?, ?)");
      for (const User& user : users_)
        if (auto r = u.integer(1, user.id).text(2, user.name).run(); !r) return std::unexpected(r.error());
    }
    {
      // The options and the moment of generation are kept with the data as texts. OR REPLACE
      // overwrites an entry whose key is already present.
      Insert m(db, "INSERT OR REPLACE INTO sim_meta (key, value) VALUES (?, ?)");
      auto put = [&](const char* k, const std::string& v) { return m.text(1, std::string(k)).text(2, v).run(); };
      (void)put("seed", std::to_string(opt_.seed));
      (void)put("tickets", std::to_string(opt_.tickets));
      (void)put("days", std::to_string(opt_.days));
      (void)put("report_rows", opt_.reportRows ? std::to_string(*opt_.reportRows) : "");
      (void)put("generated_at", fmtMs(nowT_));
      (void)put("known_ticket", std::to_string(kKnownTicket));
      (void)put("known_ticket_closed", std::to_string(kKnownTicketClosed));
    }
    // Includes the two well-known tickets, so 100 requested tickets are reported as 102.
    stats.tickets = static_cast<int64_t>(tickets.size());
    stats.users = static_cast<int64_t>(users_.size());
    return stats;
  }

  // ---- the well-known tickets ------------------------------------------------

  Ticket knownTicket() {
    Ticket t;
    t.numero = kKnownTicket;
    t.queue = queueIndex(queues_, "TORVIN - REDES");
    // Three days ago at 08:47:12, relative to the day of generation and not limited by the days
    // option. With priority 1 the limit is eight hours later, 16:47:12 that day, so this open
    // ticket counts as expired.
    t.openT = (today_ - 3) * kDay + 8 * kHour + 47 * kMin + 12'000;
    t.status = "Em atendimento";
    t.priority = 1;
    return t;
  }

  Ticket knownClosedTicket() {
    Ticket t;
    t.numero = kKnownTicketClosed;
    t.queue = queueIndex(queues_, "TORVIN - WINDOWS");
    // Twelve days ago at 10:30. Priority 2 allows 24 hours, and writeTickets closes it at 16:45 on
    // the following day, so it is expired as well.
    t.openT = (today_ - 12) * kDay + 10 * kHour + 30 * kMin;
    t.status = "TERMINADO";
    t.priority = 2;
    return t;
  }

  std::vector<Activity> knownActivities() {
    // The activities all lie on the three days before today, so none is in the future at whatever
    // hour the data is generated.
    const int64_t d3 = (today_ - 3) * kDay, d2 = (today_ - 2) * kDay, d1 = (today_ - 1) * kDay;
    // Derives texts and numbers from the same two moments, with the start as the record's date.
    // The hours are given separately and must be kept in step by hand: 08:51 to 09:15 is 24
    // minutes, or 0.4.
    auto interval = [&](int64_t s, int64_t e, const char* who, const char* text, std::optional<double> h) {
      Activity a;
      a.chamado = kKnownTicket;
      a.user = userIndex(users_, who);
      a.text = text;
      a.startT = s;
      a.endT = e;
      a.dataT = s;
      a.data = fmtMs(s);
      a.start = fmtMs(s);
      a.end = fmtMs(e);
      a.hours = h;
      return a;
    };
    std::vector<Activity> v;
    v.push_back(interval(d3 + 8 * kHour + 51 * kMin, d3 + 9 * kHour + 15 * kMin, "Iracema D'Ávila Nunes",
                         "Chamado recebido pelo Service Desk e encaminhado para a fila TORVIN - REDES.", 0.4));
    // Runs from 17:30 to 19:00 and so crosses 18:00.
    v.push_back(interval(d3 + 17 * kHour + 30 * kMin, d3 + 19 * kHour, "Marcolino Severo Andrade",
                         "Verificado o túnel VPN site-to-site com o cliente: o peer 10.101.14.25 não responde "
                         "na fase 1 (IKE).\nSolicitado ao cliente o reinício do concentrador.",
                         1.5));
    // Starts at 23:15 and ends at 00:45 on the next day, so the interval belongs to two dates.
    v.push_back(interval(d2 + 23 * kHour + 15 * kMin, d1 + 45 * kMin, "Noemi Castanho Ribas",
                         "Janela emergencial: troca da PSK & ajuste de MTU para 1400 no túnel <VALDORA-MATRIZ>.",
                         1.5));
    {
      // A record with a date but no interval: start and end are empty texts, not NULL, and the
      // date has no milliseconds. startT stays -1, so fill does not take it for a start of work.
      Activity a;
      a.chamado = kKnownTicket;
      a.user = userIndex(users_, "Marcolino Severo Andrade");
      a.text = "Contato telefônico com \"Sr. Olegário\": tráfego normalizado após o ajuste; monitorando.";
      a.dataT = d1 + 10 * kHour + 5 * kMin;
      a.data = fmtS(a.dataT);
      a.start = std::string();
      a.end = std::string();
      a.hours = 0.25;
      v.push_back(a);
    }
    {
      // An activity begun but not ended: start is set, while end and hours are NULL.
      Activity a;
      a.chamado = kKnownTicket;
      a.user = userIndex(users_, "Rosimeire Antunes Falcão");
      a.text = "Aguardando validação do cliente.";
      a.dataT = a.startT = d1 + 14 * kHour + 20 * kMin;
      a.data = fmtMs(a.dataT);
      a.start = fmtMs(a.startT);
      a.end = std::nullopt;
      a.hours = std::nullopt;
      v.push_back(a);
    }
    return v;
  }

  // ---- random tickets ------------------------------------------------------------

  Ticket randomTicket(int64_t numero) {
    // Draws from rng_ alone. A draw from arng_ here would tie the tickets to the activities.
    Ticket t;
    t.numero = numero;
    // Most tickets in the team queues; the search's default week gets plenty.
    t.queue = static_cast<int>(rng_.range(0, static_cast<int64_t>(queues_.size()) - 1));
    // Three in ten tickets fall within the last seven days, the others anywhere in the span, which
    // includes those days again. With 30 days back is 0 .. 29; with one day both ranges shrink to
    // 0.
    int64_t back = rng_.chance(0.3) ? rng_.range(0, std::min<int64_t>(6, opt_.days - 1)) : rng_.range(0, opt_.days - 1);
    double r = rng_.unit();
    // Minute of the day: 70 percent from 08:00 to 17:59, 20 percent from 18:00 to midnight, the
    // rest before 08:00.
    int64_t tod = r < 0.7   ? rng_.range(8 * 60, 18 * 60 - 1)
                  : r < 0.9 ? rng_.range(18 * 60, 24 * 60 - 1)
                            : rng_.range(0, 8 * 60 - 1);
    int64_t ms = rng_.chance(0.7) ? 0 : rng_.range(0, 999);
    t.openT = (today_ - back) * kDay + tod * kMin + rng_.range(0, 59) * 1000 + ms;
    // A ticket of today may land after now, or too close to it for an activity to fit. It is moved
    // to 5 .. 600 minutes before now, which can be yesterday: at 03:00 a draw of 600 gives 17:00.
    if (t.openT > nowT_ - 5 * kMin) t.openT = nowT_ - rng_.range(5, 600) * kMin;
    // Taken after the correction above, since that may change the day.
    int64_t ageDays = today_ - dayOf(t.openT);
    double closed = ageDays > 7 ? 0.55 : 0.2;
    double s = rng_.unit();
    // One draw decides both closed states. For an old ticket, values below 0.4675 (0.55 * 0.85)
    // are finished, those up to 0.55 are cancelled, and the rest remain open.
    if (s < closed * 0.85) {
      t.status = "TERMINADO";
    } else if (s < closed) {
      t.status = "Cancelado";
    } else {
      t.status = rng_.pick(kStatusesOpen);
    }
    t.priority = static_cast<int>(rng_.range(0, 3));
    return t;
  }

  // 80 percent of the activities come from the ticket's own queue, 12 percent from the service
  // desk and 8 percent from anybody, who may again belong to either.
  int pickUser(const Ticket& t) {
    double r = arng_.unit();
    const Queue& q = queues_[static_cast<size_t>(t.queue)];
    if (r < 0.8) return q.members[static_cast<size_t>(arng_.range(0, static_cast<int64_t>(q.members.size()) - 1))];
    if (r < 0.92) {
      const Queue& sd = queues_[static_cast<size_t>(sd_)];
      return sd.members[static_cast<size_t>(arng_.range(0, static_cast<int64_t>(sd.members.size()) - 1))];
    }
    return static_cast<int>(arng_.range(0, static_cast<int64_t>(users_.size()) - 1));
  }

  // A quarter of the texts are two entries joined by a line break or a blank. Both are drawn
  // freely and may be the same.
  std::string activityText() {
    std::string s = arng_.pick(kActivityTexts);
    if (arng_.chance(0.25)) s += (arng_.chance(0.5) ? "\n" : " ") + arng_.pick(kActivityTexts);
    return s;
  }

  // Picks a kind of interval, replaces it if it does not fit between the opening and now, then
  // derives the texts and logged hours. s and e stay -1 when a kind finds no suitable day, which
  // sends it to the replacement too.
  Activity randomActivity(Ticket& t) {
    Activity a;
    a.chamado = t.numero;
    a.user = pickUser(t);
    a.text = activityText();
    const int64_t firstDay = dayOf(t.openT);
    // Ends yesterday, so that a full day's interval is past, except for a ticket opened today,
    // whose only day is today.
    const int64_t lastDay = std::max(firstDay, today_ - 1);
    auto randomDay = [&] { return arng_.range(firstDay, lastDay); };
    // A Monday-to-Friday day in [firstDay, lastDay] when there is one.
    auto randomWeekday = [&] {
      int64_t d = randomDay();
      // A Saturday or Sunday moves back to Friday, or forward to Monday when the ticket was opened
      // too late for that. If neither is in range, for example when it spans just a weekend, the
      // weekend day is kept.
      if (weekday(d) == 7 && d - 1 >= firstDay) return d - 1;
      if (weekday(d) == 1 && d - 2 >= firstDay) return d - 2;
      if (weekday(d) == 7 && d + 2 <= lastDay) return d + 2;
      if (weekday(d) == 1 && d + 1 <= lastDay) return d + 1;
      return d;
    };
    double p = arng_.unit();
    int64_t s = -1, e = -1;
    bool longSpan = false;  // the logged hours are far less than the interval
    if (p < 0.62) {  // business hours
      s = randomWeekday() * kDay + arng_.range(9 * 60, 16 * 60 + 30) * kMin;
      // Cut at 18:00 of the same day: a start at 16:30 with 180 minutes would end at 19:30 and
      // ends at 18:00.
      e = std::min(s + arng_.range(15, 180) * kMin, (s / kDay) * kDay + 18 * kHour);
    } else if (p < 0.70) {  // before 09:00, into the window
      // Start and length are drawn independently here and in the next two kinds, so the boundary
      // is not crossed every time: 08:50 plus 30 minutes passes 09:00, but 07:30 plus 30 minutes
      // ends at 08:00.
      s = randomWeekday() * kDay + arng_.range(7 * 60 + 30, 8 * 60 + 50) * kMin;
      e = s + arng_.range(30, 120) * kMin;
    } else if (p < 0.78) {  // across 18:00
      s = randomWeekday() * kDay + arng_.range(17 * 60, 17 * 60 + 55) * kMin;
      e = s + arng_.range(30, 180) * kMin;
    } else if (p < 0.84) {  // across midnight
      s = randomDay() * kDay + arng_.range(22 * 60, 23 * 60 + 50) * kMin;
      e = s + arng_.range(30, 240) * kMin;
    } else if (p < 0.89) {  // at the weekend
      int64_t d = randomDay();
      while (d >= firstDay && weekday(d) != 1 && weekday(d) != 7) --d;
      // The walk back stopped before the opening day if no weekend was found; s then stays -1.
      if (d >= firstDay) {
        s = d * kDay + arng_.range(10 * 60, 16 * 60) * kMin;
        e = s + arng_.range(30, 240) * kMin;
      }
    } else if (p < 0.93) {  // Friday afternoon to Monday morning
      int64_t d = randomDay();
      while (d >= firstDay && weekday(d) != 6) --d;
      // Monday is three days after Friday and must be over, because the interval ends on it.
      if (d >= firstDay && d + 3 <= today_ - 1) {
        s = d * kDay + arng_.range(16 * 60, 17 * 60 + 30) * kMin;
        e = (d + 3) * kDay + arng_.range(9 * 60 + 30, 11 * 60) * kMin;
        // Friday 16:00 to Monday 11:00 is 67 hours, which nobody worked; the flag makes the hours
        // come from a separate draw.
        longSpan = true;
      }
    } else {  // no start or end: only the date of the record
      // At least a minute, so the scaled draw has room even for a ticket opened just now.
      int64_t span = std::max<int64_t>(nowT_ - t.openT, kMin);
      a.dataT = t.openT + static_cast<int64_t>(arng_.unit() * static_cast<double>(span));
      a.dataT -= a.dataT % 1000;
      a.data = fmtMs(a.dataT);
      // Half of these records have empty texts for start and end; the other half keep NULL.
      if (arng_.chance(0.5)) {
        a.start = std::string();
        a.end = std::string();
      }
      a.hours = static_cast<double>(arng_.range(5, 100)) / 100.0;
      // Returns before the interval code, so startT and endT stay -1 and the ticket's first start
      // is not touched.
      return a;
    }
    for (int attempt = 0; attempt < 4 && (s < 0 || s < t.openT || e > nowT_); ++attempt) {
      // Does not fit between the opening and now: business hours of a day
      // in that span, if one can be found.
      longSpan = false;
      // Today is allowed here, unlike in randomDay, so a recent ticket has a chance; an end after
      // now leads to another attempt, up to four in all.
      int64_t d = arng_.range(firstDay, today_);
      s = d * kDay + arng_.range(9 * 60, 16 * 60 + 30) * kMin;
      e = s + arng_.range(15, 90) * kMin;
    }
    if (s < 0 || s < t.openT || e > nowT_) {
      longSpan = false;
      // Still no fit (a ticket opened moments ago): anywhere in that span.
      int64_t span = std::max<int64_t>(nowT_ - t.openT, 2 * kMin);
      int64_t dur = std::min<int64_t>(arng_.range(5, 120) * kMin, span / 2);
      s = t.openT + static_cast<int64_t>(arng_.unit() * static_cast<double>(span - dur));
      s -= s % kMin;
      if (s < t.openT) s += kMin;
      // At least one minute long, but not beyond now.
      e = std::min(s + std::max<int64_t>(dur, kMin), nowT_);
    }
    a.startT = s;
    a.endT = e;
    a.dataT = s;
    // One draw for both texts, so start and end share a form. The record's date keeps its
    // milliseconds either way.
    bool millis = arng_.chance(0.85);
    a.start = millis ? fmtMs(s) : fmtS(s);
    a.end = millis ? fmtMs(e) : fmtS(e);
    a.data = fmtMs(s);
    double q = arng_.unit();
    // Three percent have no hours and two percent have zero, which are stored as different values.
    if (q < 0.03) {
      a.hours = std::nullopt;
    } else if (q < 0.05) {
      a.hours = 0.0;
    } else {
      // Hours with two decimals (units of 36 seconds), mostly the interval.
      int64_t units = std::max<int64_t>(1, (e - s + 18'000) / 36'000);
      if (longSpan) {
        units = arng_.range(100, 600);  // 1 to 6 hours logged over a weekend
      } else if (q > 0.9) {
        // Logged time need not match the interval: half to one and a half of it.
        units = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(units) * (0.5 + arng_.unit())));
      }
      units = std::min<int64_t>(units, 9'900);  // below 99 hours: Total_FUNC keeps two hour digits
      a.hours = static_cast<double>(units) / 100.0;
    }
    return a;
  }

  // Completes the tickets and inserts them in order. How many numbers it takes from rng_ does not
  // depend on the activities, so titles, customers and the like stay the same for another number
  // of report rows; just the dates derived from activities move, and the expiry with them.
  std::expected<void, std::string> writeTickets(sqlite3* db, std::vector<Ticket>& tickets) {
    Insert ins(db,
               "INSERT INTO orvk_chamados (ID, NUMERO, TITULO, DESCRICAO, CLIENTE, SOLICITANTE, STATUS, "
               "PRIORIDADE, TIPO, EQUIPE, ATENDENTE, CRIADOR, CLASSIFICACAO_1, CLASSIFICACAO_2, "
               "CLASSIFICACAO_3, DATA_ABERTURA, ULTIMA_ATUALIZACAO, DATA_INICIO, DATA_TERMINO, DATA_LIMITE, "
               "SLA, EXPIRADO, IC, LOCALIDADE, MODO_ABERTURA, SOLUCAO, SINTOMA) VALUES "
               "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!ins.ok()) return std::unexpected(std::string(sqlite3_errmsg(db)));
    for (Ticket& t : tickets) {
      const Queue& q = queues_[static_cast<size_t>(t.queue)];
      std::string titulo, descricao, cliente, solicitante, tipo, criador, c1, c2, c3, ic, localidade, modo;
      std::optional<std::string> atendente;  // NULL while nobody has taken the ticket
      // These stay NULL unless a branch below sets them, which is distinct from an empty text.
      std::optional<std::string> solucao, sintoma, termino;
      int64_t terminoT = -1;
      // Both well-known tickets have fixed texts and use no random numbers, so they look alike for
      // each seed and do not shift the stream.
      if (t.numero == kKnownTicket) {
        titulo = "VPN site-to-site VALDORA sem tráfego";
        descricao =
            "Cliente relata queda da VPN site-to-site entre matriz & filial Curitiba.\n"
            "Tráfego < 1% do normal desde as 08:30.\n"
            "Contato: \"Sr. Olegário\" (ramal 2231).";
        cliente = "VALDORA";
        solicitante = "Olegário Pestana";
        tipo = "INCIDENTE";
        atendente = "Marcolino Severo Andrade";
        criador = "Iracema D'Ávila Nunes";
        c1 = "1 INC - Network";
        c2 = "VPN";
        c3 = "Site-to-site";
        ic = "FW-VALDORA-01";
        localidade = "Curitiba - PR";
        modo = "Telefone";
        sintoma = "Sem comunicação entre a matriz e a filial pela VPN.";
      } else if (t.numero == kKnownTicketClosed) {
        titulo = "Usuário sem acesso ao e-mail corporativo";
        descricao = "Usuária Judite Barroso Cunha não consegue acessar o e-mail desde ontem.\nMensagem: conta bloqueada.";
        cliente = "QUINTALUX";
        solicitante = "Judite Barroso Cunha";
        tipo = "5. Solicitação";
        atendente = "Anselmo Ribeiro Garcez";
        criador = "Sebastiana Moura Teles";
        c1 = "0 Acessos";
        c2 = "Senha";
        ic = "DC-QUINTALUX-01";
        localidade = "São Paulo - SP";
        modo = "Portal";
        solucao = "Conta reativada no Active Directory e senha redefinida; usuária orientada a trocá-la no primeiro acesso.";
        sintoma = "Usuário não consegue acessar o e-mail";
        // 30 hours and 15 minutes after 10:30, which is 16:45 on the next day.
        terminoT = t.openT + kDay + 6 * kHour + 15 * kMin;
      } else {
        cliente = rng_.pick(kCustomers);
        solicitante = rng_.pick(kRequesters);
        std::string cidade = rng_.pick(kCities);
        {
          char num[8];
          // Two digits from 01 to 40, giving names such as SW-07.
          std::snprintf(num, sizeof num, "%02d", static_cast<int>(rng_.range(1, 40)));
          ic = rng_.pick(q.icPrefixes) + "-" + num;
        }
        titulo = rng_.pick(q.titles);
        // Keeps the part before the state: "Curitiba - PR" becomes "Curitiba".
        titulo = replaceAll(titulo, "{cidade}", cidade.substr(0, cidade.find(" - ")));
        titulo = replaceAll(titulo, "{ic}", ic);
        // The number is drawn even when the title has no such placeholder, so the choice of title
        // does not change how many draws follow.
        titulo = replaceAll(titulo, "{n}", std::to_string(rng_.range(1, 254)));
        titulo = replaceAll(titulo, "{m}", std::to_string(rng_.range(1, 254)));
        descricao = titulo + ".\nSolicitante " + solicitante + " informa que o problema afeta " +
                    rng_.pick(kImpacts) + ".";
        if (rng_.chance(0.2)) descricao += "\nObs.: prioridade definida pelo gestor & validada com o cliente.";
        tipo = rng_.pick(kTypes);
        const Queue::Category& cat = rng_.pick(q.categories);
        c1 = cat.level1;
        c2 = rng_.chance(0.85) ? rng_.pick(cat.level2) : "";
        // A third level is only chosen below a second one. The second can be blank by the draw or
        // because the list itself holds an empty entry.
        c3 = c2.empty() ? "" : rng_.pick(cat.level3);
        bool waiting = t.status == "Aguardando atendimento";
        // Only waiting tickets can lack an attendant, and half of them do. The second test draws
        // just for those.
        if (!(waiting && rng_.chance(0.5)))
          atendente = users_[static_cast<size_t>(q.members[static_cast<size_t>(
                                     rng_.range(0, static_cast<int64_t>(q.members.size()) - 1))])]
                              .name;
        const Queue& sdq = queues_[static_cast<size_t>(sd_)];
        criador = users_[static_cast<size_t>(sdq.members[static_cast<size_t>(
                             rng_.range(0, static_cast<int64_t>(sdq.members.size()) - 1))])]
                      .name;
        localidade = cidade;
        modo = rng_.pick(kModes);
        // 40 percent repeat the description, 30 percent have a short symptom, 15 percent an empty
        // text and the remaining 15 percent NULL.
        double sy = rng_.unit();
        if (sy < 0.4) {
          sintoma = descricao;
        } else if (sy < 0.7) {
          sintoma = rng_.pick(kSymptoms);
        } else if (sy < 0.85) {
          sintoma = std::string();
        }
        if (t.status == "TERMINADO") {
          solucao = rng_.pick(kSolutions);
        } else if (t.status == "Cancelado") {
          solucao = "Cancelado a pedido do solicitante.";
        }
        if (t.status == "TERMINADO" || t.status == "Cancelado") {
          // A closed ticket ends 5 to 240 minutes after its last activity, or after its opening if
          // it has none, since lastActivity is then -1. The cap keeps the closing from lying in
          // the future.
          int64_t base = std::max(t.openT, t.lastActivity);
          terminoT = std::min(base + rng_.range(5, 240) * kMin, nowT_);
        }
      }
      if (terminoT >= 0) termino = fmtMs(terminoT);
      int64_t limiteT = t.openT + kSlaHours[t.priority] * kHour;
      // The latest known moment; unset values are -1 and cannot win against the opening.
      int64_t ultima = std::max({t.openT, t.lastActivity, terminoT});
      // A closed ticket is measured by its closing time, an open one by now. Reaching the limit
      // exactly is not yet late.
      bool expirado = (terminoT >= 0 ? terminoT : nowT_) > limiteT;
      std::optional<std::string> inicio;
      if (t.firstStart >= 0) inicio = fmtMs(t.firstStart);
      // The same number goes in twice, as an integer ID and as a text NUMERO. Positions follow the
      // column list above, so a new column means renumbering those after it.
      auto r = ins.integer(1, t.numero)
                   .text(2, std::to_string(t.numero))
                   .text(3, titulo)
                   .text(4, descricao)
                   .text(5, cliente)
                   .text(6, solicitante)
                   .text(7, t.status)
                   .text(8, kPriorities[static_cast<size_t>(t.priority)])
                   .text(9, tipo)
                   .text(10, q.name)
                   .text(11, atendente)
                   .text(12, criador)
                   .text(13, c1)
                   .text(14, c2)
                   .text(15, c3)
                   .text(16, fmtMs(t.openT))
                   .text(17, fmtMs(ultima))
                   .text(18, inicio)
                   .text(19, termino)
                   .text(20, fmtMs(limiteT))
                   .text(21, kSla[static_cast<size_t>(t.priority)])
                   .text(22, std::string(expirado ? "S" : "N"))
                   .text(23, ic)
                   .text(24, localidade)
                   .text(25, modo)
                   .text(26, solucao)
                   .text(27, sintoma)
                   .run();
      // The first failed row ends the work, and run rolls back what was written.
      if (!r) return r;
    }
    return {};
  }

  Database& db_;
  GenOptions opt_;
  Rng rng_;   // tickets
  Rng arng_;  // activities: the tickets stay the same whatever --report-rows
  int64_t nowT_ = 0;
  int64_t today_ = 0;
  // Queue members and Activity::user are positions in this vector, so it must not be reordered
  // once the queues are built.
  std::vector<User> users_;
  std::vector<Queue> queues_;
  int sd_ = 0;
};

}  // namespace

// The tables must already exist, since the generator only adds rows and rebuilds one index. A
// Generator serves a single call: its streams and its "now" are used up by the run.
std::expected<GenStats, std::string> generateData(Database& db, const GenOptions& options) {
  return Generator(db, options).run();
}

}  // namespace deskrelay::sim
