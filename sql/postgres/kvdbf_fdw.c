/*
 * kvdbf_fdw: xBase tables (.DBF with .NTX indexes and .DBT memos) of a
 * directory as PostgreSQL foreign tables, read and written through
 * kvengine while other programs keep sharing the files.
 *
 * Scans read only the columns a query needs; an equality or range
 * condition, or an ORDER BY, that an index's key matches is served from
 * the index.  PostgreSQL checks every condition again, so an index only
 * narrows what is read.  Writes go through the engine under the table's
 * lock, which is held to the end of the transaction; an error, a rollback
 * or a rolled-back savepoint undoes them.
 */
#include "postgres.h"

#include "access/htup_details.h"
#include "access/reloptions.h"
#include "access/sysattr.h"
#include "access/table.h"
#include "access/xact.h"
#include "catalog/pg_foreign_server.h"
#include "catalog/pg_foreign_table.h"
#include "catalog/pg_type.h"
#include "commands/defrem.h"
#include "commands/explain.h"
#include "foreign/fdwapi.h"
#include "foreign/foreign.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "storage/ipc.h"
#include "nodes/makefuncs.h"
#include "nodes/nodeFuncs.h"
#include "nodes/pathnodes.h"
#include "optimizer/appendinfo.h"
#include "optimizer/inherit.h"
#include "optimizer/optimizer.h"
#include "optimizer/pathnode.h"
#include "optimizer/paths.h"
#include "optimizer/planmain.h"
#include "optimizer/restrictinfo.h"
#include "parser/parsetree.h"
#include "utils/acl.h"
#include "utils/builtins.h"
#include "utils/date.h"
#include "utils/datetime.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "utils/rel.h"
#include "utils/syscache.h"
#include "catalog/pg_authid.h"
#include "catalog/pg_collation.h"

#include "kvdbf_bridge.h"

PG_MODULE_MAGIC;

void		_PG_init(void);

static void
close_tables(int code, Datum arg)
{
	kvb_close_all();
}

/* The backend closes its tables when it ends. */
void
_PG_init(void)
{
	on_proc_exit(close_tables, (Datum) 0);
}

PG_FUNCTION_INFO_V1(kvdbf_fdw_handler);
PG_FUNCTION_INFO_V1(kvdbf_fdw_validator);

/* ---- options ---------------------------------------------------------------- */

typedef struct KvOption
{
	const char *name;
	Oid			context;
} KvOption;

static const KvOption kv_options[] = {
	{"directory", ForeignServerRelationId},
	{"encoding", ForeignServerRelationId},
	{"table", ForeignTableRelationId},
	{"indexes", ForeignTableRelationId},
	{"encoding", ForeignTableRelationId},
	{"field", AttributeRelationId},
	{NULL, InvalidOid}
};

/* The options of a foreign table, with its server's. */
typedef struct KvTableOptions
{
	char	   *directory;
	char	   *table;
	char	   *indexes;
	char	   *encoding;
} KvTableOptions;

/* A file name of the directory: no separator, no "..". */
static bool
plain_file_name(const char *name)
{
	return name[0] != '\0' && strchr(name, '/') == NULL && strchr(name, '\\') == NULL &&
		strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

static void
check_file_list(const char *option, const char *list)
{
	char	   *copy = pstrdup(list);
	char	   *save = NULL;

	for (char *item = strtok_r(copy, ",", &save); item; item = strtok_r(NULL, ",", &save))
	{
		while (*item == ' ')
			++item;
		if (!plain_file_name(item))
			ereport(ERROR,
					(errcode(ERRCODE_FDW_INVALID_OPTION_NAME),
					 errmsg("kvdbf_fdw option \"%s\": \"%s\" is not a file name of the server's directory",
							option, item)));
	}
}

/*
 * The directory option gives the server's operating-system user's access to
 * the files of that directory, so, as for file_fdw's file options, only a
 * superuser or a member of both pg_read_server_files and
 * pg_write_server_files may set it.
 */
Datum
kvdbf_fdw_validator(PG_FUNCTION_ARGS)
{
	List	   *options = untransformRelOptions(PG_GETARG_DATUM(0));
	Oid			catalog = PG_GETARG_OID(1);
	ListCell   *cell;
	bool		has_directory = false;

	foreach(cell, options)
	{
		DefElem    *def = (DefElem *) lfirst(cell);
		const KvOption *opt;
		bool		known = false;

		for (opt = kv_options; opt->name; ++opt)
			if (opt->context == catalog && strcmp(opt->name, def->defname) == 0)
				known = true;
		if (!known)
		{
			StringInfoData names;

			initStringInfo(&names);
			for (opt = kv_options; opt->name; ++opt)
				if (opt->context == catalog)
					appendStringInfo(&names, "%s%s", names.len > 0 ? ", " : "", opt->name);
			ereport(ERROR,
					(errcode(ERRCODE_FDW_INVALID_OPTION_NAME),
					 errmsg("invalid option \"%s\"", def->defname),
					 names.len > 0 ? errhint("Valid options in this context are: %s", names.data)
					 : errhint("There are no valid options in this context.")));
		}
		if (strcmp(def->defname, "directory") == 0)
		{
			const char *dir = defGetString(def);

			if (!superuser() &&
				!(has_privs_of_role(GetUserId(), ROLE_PG_READ_SERVER_FILES) &&
				  has_privs_of_role(GetUserId(), ROLE_PG_WRITE_SERVER_FILES)))
				ereport(ERROR,
						(errcode(ERRCODE_INSUFFICIENT_PRIVILEGE),
						 errmsg("only superuser or a member of the pg_read_server_files and pg_write_server_files roles may set the directory of a kvdbf_fdw server")));
			if (!is_absolute_path(dir))
				ereport(ERROR,
						(errcode(ERRCODE_FDW_INVALID_OPTION_NAME),
						 errmsg("kvdbf_fdw option \"directory\" must be an absolute path")));
			has_directory = true;
		}
		else if (strcmp(def->defname, "table") == 0 && !plain_file_name(defGetString(def)))
			ereport(ERROR,
					(errcode(ERRCODE_FDW_INVALID_OPTION_NAME),
					 errmsg("kvdbf_fdw option \"table\": \"%s\" is not a file name of the server's directory",
							defGetString(def))));
		else if (strcmp(def->defname, "indexes") == 0)
			check_file_list("indexes", defGetString(def));
	}
	if (catalog == ForeignServerRelationId && !has_directory)
		ereport(ERROR,
				(errcode(ERRCODE_FDW_OPTION_NAME_NOT_FOUND),
				 errmsg("a kvdbf_fdw server needs the option \"directory\"")));
	if (catalog == ForeignTableRelationId)
	{
		bool		has_table = false;

		foreach(cell, options)
			if (strcmp(((DefElem *) lfirst(cell))->defname, "table") == 0)
			has_table = true;
		if (!has_table)
			ereport(ERROR,
					(errcode(ERRCODE_FDW_OPTION_NAME_NOT_FOUND),
					 errmsg("a kvdbf_fdw foreign table needs the option \"table\"")));
	}
	PG_RETURN_VOID();
}

static void
table_options(Oid relid, KvTableOptions *out)
{
	ForeignTable *table = GetForeignTable(relid);
	ForeignServer *server = GetForeignServer(table->serverid);
	ListCell   *cell;

	memset(out, 0, sizeof *out);
	out->indexes = "";
	out->encoding = "";
	foreach(cell, server->options)
	{
		DefElem    *def = (DefElem *) lfirst(cell);

		if (strcmp(def->defname, "directory") == 0)
			out->directory = defGetString(def);
		else if (strcmp(def->defname, "encoding") == 0)
			out->encoding = defGetString(def);
	}
	foreach(cell, table->options)
	{
		DefElem    *def = (DefElem *) lfirst(cell);

		if (strcmp(def->defname, "table") == 0)
			out->table = defGetString(def);
		else if (strcmp(def->defname, "indexes") == 0)
			out->indexes = defGetString(def);
		else if (strcmp(def->defname, "encoding") == 0)
			out->encoding = defGetString(def);
	}
	if (out->directory == NULL || out->table == NULL)
		ereport(ERROR,
				(errcode(ERRCODE_FDW_OPTION_NAME_NOT_FOUND),
				 errmsg("foreign table \"%s\" has no directory or table option",
						get_rel_name(relid))));
}

/* ---- the engine's side ---------------------------------------------------------- */

static void
bridge_failure(void)
{
	ereport(ERROR,
			(errcode(kvb_error_busy() ? ERRCODE_LOCK_NOT_AVAILABLE : ERRCODE_FDW_ERROR),
			 errmsg("%s", kvb_error())));
}

static KvbTable *
open_table(const KvTableOptions *o)
{
	KvbTable   *t = kvb_open(o->directory, o->table, o->indexes, o->encoding);

	if (t == NULL)
		bridge_failure();
	return t;
}

/* The field of each attribute of the relation (-1 for none), by its
 * "field" option or its name in any letter case. */
static int *
attribute_fields(Relation rel, KvbTable *t)
{
	TupleDesc	desc = RelationGetDescr(rel);
	int		   *fields = palloc(sizeof(int) * desc->natts);
	int			count = kvb_field_count(t);

	for (int a = 0; a < desc->natts; ++a)
	{
		Form_pg_attribute att = TupleDescAttr(desc, a);
		const char *wanted = NameStr(att->attname);
		ListCell   *cell;

		fields[a] = -1;
		if (att->attisdropped)
			continue;
		foreach(cell, GetForeignColumnOptions(RelationGetRelid(rel), att->attnum))
		{
			DefElem    *def = (DefElem *) lfirst(cell);

			if (strcmp(def->defname, "field") == 0)
				wanted = defGetString(def);
		}
		for (int k = 0; k < count; ++k)
		{
			const char *name;
			char		type;
			int			width,
						decimals;

			kvb_field(t, k, &name, &type, &width, &decimals);
			if (pg_strcasecmp(name, wanted) == 0)
				fields[a] = k;
		}
	}
	return fields;
}

/* Text between the server's encoding and the engine's UTF-8. */
static char *
to_utf8(const char *text)
{
	return (char *) pg_do_encoding_conversion((unsigned char *) text, strlen(text),
											  GetDatabaseEncoding(), PG_UTF8);
}

static char *
from_utf8(const char *text, size_t length)
{
	return (char *) pg_do_encoding_conversion((unsigned char *) text, (int) length, PG_UTF8,
											  GetDatabaseEncoding());
}

/* ---- planning ------------------------------------------------------------------ */

/* What the planner keeps of a table. */
typedef struct KvPlanState
{
	KvTableOptions options;
	KvbTable   *table;
	int		   *fields;			/* by attribute number - 1 */
	int			natts;
	double		records;
} KvPlanState;

/* The bounds of an index scan found among the conditions: expressions
 * that the executor evaluates (constants, parameters, or values of the
 * outer row of a join). */
typedef struct KvBounds
{
	Expr	   *low;
	Expr	   *high;
	bool		low_inclusive;
	bool		high_inclusive;
	List	   *clauses;		/* the conditions the bounds came from */
	Relids		outer;			/* the other relations they take values from */
} KvBounds;

static void
kvGetForeignRelSize(PlannerInfo *root, RelOptInfo *baserel, Oid foreigntableid)
{
	KvPlanState *state = palloc0(sizeof(KvPlanState));
	Relation	rel;
	int32_t		count;

	table_options(foreigntableid, &state->options);
	state->table = open_table(&state->options);
	rel = table_open(foreigntableid, NoLock);
	state->fields = attribute_fields(rel, state->table);
	state->natts = RelationGetDescr(rel)->natts;
	table_close(rel, NoLock);
	count = kvb_record_count(state->table);
	if (count < 0)
		bridge_failure();
	state->records = count;
	baserel->tuples = count;
	baserel->rows = clamp_row_est(count *
								  clauselist_selectivity(root, baserel->baserestrictinfo,
														 0, JOIN_INNER, NULL));
	baserel->fdw_private = state;
}

/* Whether a value of this type can stand for a key of the index's type. */
static bool
bound_type_ok(Oid type, char key_type)
{
	switch (key_type)
	{
		case 'N':
			return type == NUMERICOID || type == INT4OID || type == INT8OID ||
				type == INT2OID || type == FLOAT8OID || type == FLOAT4OID;
		case 'D':
			return type == DATEOID;
		default:
			return type == TEXTOID || type == VARCHAROID || type == BPCHAROID;
	}
}

/* A bound's value as UTF-8 text for the bridge, or NULL when it cannot be
 * a key (an infinite date, a text that an UPPER key would not hold). */
static char *
bound_text(Datum value, Oid type, char key_type, bool upper)
{
	Oid			out;
	bool		varlena;
	char	   *text;

	if (key_type == 'D')
	{
		int			year,
					month,
					day;
		DateADT		d = DatumGetDateADT(value);

		if (DATE_NOT_FINITE(d))
			return NULL;
		j2date(d + POSTGRES_EPOCH_JDATE, &year, &month, &day);
		return psprintf("%04d-%02d-%02d", year, month, day);
	}
	getTypeOutputInfo(type, &out, &varlena);
	text = OidOutputFunctionCall(out, value);
	if (key_type == 'N')
		return text;
	text = to_utf8(text);
	/* An UPPER key holds the engine's upper case, which is SQL's for ASCII. */
	if (upper)
		for (const char *p = text; *p; ++p)
			if ((unsigned char) *p >= 0x80 || (*p >= 'a' && *p <= 'z'))
				return NULL;
	return text;
}

/* The btree strategy (1 to 5: < <= = >= >) of an operator, or 0. */
static int
btree_strategy(Oid opno)
{
	List	   *found;
	ListCell   *cell;

	if (!OidIsValid(opno))
		return 0;
	found = get_op_btree_interpretation(opno);
	foreach(cell, found)
	{
		OpBtreeInterpretation *i = (OpBtreeInterpretation *) lfirst(cell);

		if (i->strategy >= BTLessStrategyNumber && i->strategy <= BTGreaterStrategyNumber)
			return i->strategy;
	}
	return 0;
}

/* The attribute number of a Var of the relation, under any relabelling. */
static int
var_attribute(Node *node, Index relid)
{
	while (node && IsA(node, RelabelType))
		node = (Node *) ((RelabelType *) node)->arg;
	if (node && IsA(node, Var) && ((Var *) node)->varno == relid &&
		((Var *) node)->varlevelsup == 0 && ((Var *) node)->varattno > 0)
		return ((Var *) node)->varattno;
	return 0;
}

/* The attribute under upper(...), or 0. */
static int
upper_attribute(Node *node, Index relid)
{
	if (node && IsA(node, FuncExpr))
	{
		FuncExpr   *f = (FuncExpr *) node;
		char	   *name = get_func_name(f->funcid);

		if (name && strcmp(name, "upper") == 0 && list_length(f->args) == 1)
			return var_attribute(linitial(f->args), relid);
	}
	return 0;
}

/*
 * The bounds on index `k` among `clauses`: "key op value" and "value op
 * key" with op one of = < <= > >= of a btree operator family, the value
 * free of this relation's columns and of volatile functions, and
 * deterministic collations for text.  Character keys are used for
 * equality only, since their byte order is SQL's only for ASCII text in
 * the C collation.  With `join` the clauses are join clauses, of which
 * one equality is taken.
 */
static bool
index_bounds(PlannerInfo *root, RelOptInfo *baserel, KvPlanState *state, int k, List *clauses,
			 bool join, KvBounds *b)
{
	const char *file,
			   *expression;
	char		type;
	int			field,
				upper,
				whole;
	ListCell   *cell;

	memset(b, 0, sizeof *b);
	kvb_index(state->table, k, &file, &expression, &type, &field, &upper, &whole);
	if (field < 0)
		return false;
	foreach(cell, clauses)
	{
		RestrictInfo *ri = (RestrictInfo *) lfirst(cell);
		OpExpr	   *op;
		Node	   *left,
				   *right;
		int			attno;
		bool		commuted = false;
		int			strategy;
		Relids		varnos;

		if (!IsA(ri->clause, OpExpr) || ri->pseudoconstant)
			continue;
		if (join && !join_clause_is_movable_to(ri, baserel))
			continue;
		op = (OpExpr *) ri->clause;
		if (list_length(op->args) != 2)
			continue;
		left = linitial(op->args);
		right = lsecond(op->args);
		attno = upper ? upper_attribute(left, baserel->relid) : var_attribute(left, baserel->relid);
		if (attno <= 0)
		{
			Node	   *swap = left;

			left = right;
			right = swap;
			commuted = true;
			attno = upper ? upper_attribute(left, baserel->relid)
				: var_attribute(left, baserel->relid);
		}
		if (attno <= 0 || attno > state->natts || state->fields[attno - 1] != field)
			continue;
		varnos = pull_varnos(root, right);
		if (bms_is_member(baserel->relid, varnos) || contain_volatile_functions(right) ||
			!bound_type_ok(exprType(right), type))
			continue;
		if (OidIsValid(op->inputcollid) && !get_collation_isdeterministic(op->inputcollid))
			continue;
		strategy = btree_strategy(commuted ? get_commutator(op->opno) : op->opno);
		if (strategy == 0 || ((type == 'C' || join) && strategy != BTEqualStrategyNumber))
			continue;
		/* A constant that cannot be a key leaves the condition to the filter. */
		if (IsA(right, Const) &&
			(((Const *) right)->constisnull ||
			 bound_text(((Const *) right)->constvalue, exprType(right), type, upper) == NULL))
			continue;
		if (strategy == BTEqualStrategyNumber)
		{
			b->low = b->high = (Expr *) right;
			b->low_inclusive = b->high_inclusive = true;
			b->clauses = list_make1(ri);
			b->outer = varnos;
			return true;
		}
		if (strategy >= BTGreaterEqualStrategyNumber && b->low == NULL)
		{
			b->low = (Expr *) right;
			b->low_inclusive = strategy == BTGreaterEqualStrategyNumber;
			b->clauses = lappend(b->clauses, ri);
		}
		else if (strategy <= BTLessEqualStrategyNumber && b->high == NULL)
		{
			b->high = (Expr *) right;
			b->high_inclusive = strategy == BTLessEqualStrategyNumber;
			b->clauses = lappend(b->clauses, ri);
		}
	}
	return b->clauses != NIL;
}

/* Whether the query's ordering is the ascending order of index k's field,
 * nulls last (the order a numeric or date index gives once null records
 * are held back to the end). */
static bool
index_orders_query(PlannerInfo *root, RelOptInfo *baserel, KvPlanState *state, int k)
{
	const char *file,
			   *expression;
	char		type;
	int			field,
				upper,
				whole;
	PathKey    *key;
	EquivalenceClass *ec;
	ListCell   *cell;

	kvb_index(state->table, k, &file, &expression, &type, &field, &upper, &whole);
	if (field < 0 || upper || !whole || type == 'C' || list_length(root->query_pathkeys) != 1)
		return false;
	key = (PathKey *) linitial(root->query_pathkeys);
	if (key->pk_strategy != BTLessStrategyNumber || key->pk_nulls_first)
		return false;
	ec = key->pk_eclass;
	if (ec->ec_has_volatile)
		return false;
	foreach(cell, ec->ec_members)
	{
		EquivalenceMember *em = (EquivalenceMember *) lfirst(cell);
		int			attno = var_attribute((Node *) em->em_expr, baserel->relid);

		if (attno > 0 && attno <= state->natts && state->fields[attno - 1] == field &&
			bms_equal(em->em_relids, baserel->relids))
		{
			Oid			type_oid = exprType((Node *) em->em_expr);
			Oid			family = key->pk_opfamily;
			Oid			lt = get_opfamily_member(family, type_oid, type_oid, BTLessStrategyNumber);

			return OidIsValid(lt);
		}
	}
	return false;
}

/* The fields an UPDATE of this relation changes (by field number). */
static Bitmapset *
updated_fields(PlannerInfo *root, RelOptInfo *baserel, KvPlanState *state)
{
	Bitmapset  *out = NULL;
	Bitmapset  *cols;
	int			col = -1;

	if (root->parse->commandType != CMD_UPDATE ||
		root->parse->resultRelation != (int) baserel->relid)
		return NULL;
	cols = get_rel_all_updated_cols(root, baserel);
	while ((col = bms_next_member(cols, col)) >= 0)
	{
		int			attno = col + FirstLowInvalidHeapAttributeNumber;

		if (attno > 0 && attno <= state->natts && state->fields[attno - 1] >= 0)
			out = bms_add_member(out, state->fields[attno - 1]);
	}
	return out;
}

/* The field whose equivalence members the join seeks look for. */
typedef struct KvColumnMatch
{
	Index		relid;
	KvPlanState *state;
	int			field;
} KvColumnMatch;

static bool
column_matches(PlannerInfo *root, RelOptInfo *rel, EquivalenceClass *ec, EquivalenceMember *em,
			   void *arg)
{
	KvColumnMatch *match = (KvColumnMatch *) arg;
	int			attno = var_attribute((Node *) em->em_expr, match->relid);

	return attno > 0 && attno <= match->state->natts &&
		match->state->fields[attno - 1] == match->field;
}

/*
 * fdw_private of a path: the index (-1: record order), the inclusive flags
 * (1 low, 2 high), the null field (-1 unless nulls are held back for an
 * ordering), the low and the high bound (expressions or NULL).  The plan
 * moves the bounds into fdw_exprs and keeps their places there instead
 * (-1 for none), then the attributes to read.
 */
static List *
scan_private(int index, KvBounds *b, int null_field)
{
	return list_make5(makeInteger(index),
					  makeInteger(b ? (b->low_inclusive ? 1 : 0) | (b->high_inclusive ? 2 : 0) : 0),
					  makeInteger(null_field), b ? b->low : NULL, b ? b->high : NULL);
}

enum
{
	KV_INDEX, KV_FLAGS, KV_NULL_FIELD, KV_LOW, KV_HIGH, KV_ATTRIBUTES
};

static void
kvGetForeignPaths(PlannerInfo *root, RelOptInfo *baserel, Oid foreigntableid)
{
	KvPlanState *state = (KvPlanState *) baserel->fdw_private;
	double		records = Max(state->records, 1);
	Cost		per_record = cpu_tuple_cost * 10 + seq_page_cost / 8;
	Cost		seek = log2(records + 1) * cpu_operator_cost;
	Bitmapset  *updated = updated_fields(root, baserel, state);
	int			count = kvb_index_count(state->table);

	add_path(baserel, (Path *)
			 create_foreignscan_path(root, baserel, NULL, baserel->rows, 10,
									 10 + records * per_record, NIL, NULL, NULL,
									 scan_private(-1, NULL, -1)));
	for (int k = 0; k < count; ++k)
	{
		const char *file,
				   *expression;
		char		type;
		int			field,
					upper,
					whole;
		KvBounds	b;
		bool		bounded,
					ordered;
		double		selected = records;
		List	   *join_clauses;

		kvb_index(state->table, k, &file, &expression, &type, &field, &upper, &whole);
		/* An index whose key the UPDATE changes would meet its rows again. */
		if (field < 0 || bms_is_member(field, updated))
			continue;
		bounded = index_bounds(root, baserel, state, k, baserel->baserestrictinfo, false, &b);
		ordered = index_orders_query(root, baserel, state, k);
		if (bounded || ordered)
		{
			if (bounded)
				selected = clamp_row_est(records *
										 clauselist_selectivity(root, b.clauses, baserel->relid,
																JOIN_INNER, NULL));
			/* A seek reads the records it selects, a few pages of the
			 * index besides. */
			add_path(baserel, (Path *)
					 create_foreignscan_path(root, baserel, NULL, baserel->rows, 10,
											 10 + selected * per_record + seek,
											 ordered ? root->query_pathkeys : NIL, NULL, NULL,
											 scan_private(k, bounded ? &b : NULL,
														  ordered ? field : -1)));
		}
		/* A join condition on the key: one seek per row of the other side.
		 * Equalities of a join live in equivalence classes. */
		if (!upper)
		{
			KvColumnMatch match = {baserel->relid, state, field};

			join_clauses = generate_implied_equalities_for_column(root, baserel,
																  column_matches, &match,
																  baserel->lateral_referencers);
		}
		else
			join_clauses = NIL;
		join_clauses = list_concat(join_clauses, baserel->joininfo);
		if (index_bounds(root, baserel, state, k, join_clauses, true, &b) &&
			!bms_is_empty(b.outer))
		{
			ParamPathInfo *param = get_baserel_parampathinfo(root, baserel, b.outer);

			add_path(baserel, (Path *)
					 create_foreignscan_path(root, baserel, NULL, param->ppi_rows, 1,
											 1 + param->ppi_rows * per_record + seek, NIL,
											 b.outer, NULL, scan_private(k, &b, -1)));
		}
	}
}

static ForeignScan *
kvGetForeignPlan(PlannerInfo *root, RelOptInfo *baserel, Oid foreigntableid,
				 ForeignPath *best_path, List *tlist, List *scan_clauses, Plan *outer_plan)
{
	KvPlanState *state = (KvPlanState *) baserel->fdw_private;
	Bitmapset  *attrs = NULL;
	List	   *fields = NIL;
	List	   *exprs = NIL;
	List	   *private = list_copy(best_path->fdw_private);
	ListCell   *cell;
	int			col = -1;

	pull_varattnos((Node *) baserel->reltarget->exprs, baserel->relid, &attrs);
	foreach(cell, baserel->baserestrictinfo)
		pull_varattnos((Node *) ((RestrictInfo *) lfirst(cell))->clause, baserel->relid, &attrs);
	while ((col = bms_next_member(attrs, col)) >= 0)
	{
		int			attno = col + FirstLowInvalidHeapAttributeNumber;

		if (attno == 0)
		{
			/* the whole row */
			for (int a = 1; a <= state->natts; ++a)
				fields = list_append_unique_int(fields, a);
		}
		else if (attno > 0)
			fields = list_append_unique_int(fields, attno);
	}
	{
		Node	   *low = list_nth(private, KV_LOW);
		Node	   *high = list_nth(private, KV_HIGH);

		/* An equality has one expression for both bounds. */
		if (low)
			exprs = lappend(exprs, low);
		if (high && high != low)
			exprs = lappend(exprs, high);
		list_nth_cell(private, KV_LOW)->ptr_value = makeInteger(low ? 0 : -1);
		list_nth_cell(private, KV_HIGH)->ptr_value =
			makeInteger(high ? (high == low ? 0 : list_length(exprs) - 1) : -1);
	}
	private = lappend(private, fields);
	scan_clauses = extract_actual_clauses(scan_clauses, false);
	return make_foreignscan(tlist, scan_clauses, baserel->relid, exprs, private, NIL, NIL,
							outer_plan);
}

/* ---- scans --------------------------------------------------------------------- */

typedef struct KvScanState
{
	KvbTable   *table;
	KvbScan    *scan;			/* made at the first row, again at a rescan */
	bool		empty;			/* a bound is NULL: no row */
	int		   *fields;
	List	   *attributes;		/* attribute numbers to fill */
	FmgrInfo   *input;			/* by attribute number - 1 */
	Oid		   *ioparam;
	int32	   *typmod;
	List	   *bounds;			/* ExprStates of fdw_exprs */
	MemoryContext row_context;	/* the values of the row at hand */
} KvScanState;

/* How a bound shows in EXPLAIN: a constant's text, else what it is. */
static char *
bound_shown(ForeignScan *plan, int position)
{
	Node	   *node;

	if (position < 0)
		return NULL;
	node = list_nth(plan->fdw_exprs, position);
	while (IsA(node, RelabelType))
		node = (Node *) ((RelabelType *) node)->arg;
	if (IsA(node, Const) && !((Const *) node)->constisnull)
	{
		Oid			out;
		bool		varlena;

		getTypeOutputInfo(((Const *) node)->consttype, &out, &varlena);
		return quote_literal_cstr(OidOutputFunctionCall(out, ((Const *) node)->constvalue));
	}
	if (IsA(node, Param) && ((Param *) node)->paramkind == PARAM_EXTERN)
		return psprintf("$%d", ((Param *) node)->paramid);
	return "(the outer row's value)";
}

static void
kvExplainForeignScan(ForeignScanState *node, ExplainState *es)
{
	ForeignScan *plan = (ForeignScan *) node->ss.ps.plan;
	KvTableOptions o;
	int			index = intVal(list_nth(plan->fdw_private, KV_INDEX));
	int			flags = intVal(list_nth(plan->fdw_private, KV_FLAGS));
	int			low_at = intVal(list_nth(plan->fdw_private, KV_LOW));
	int			high_at = intVal(list_nth(plan->fdw_private, KV_HIGH));
	List	   *fields = (List *) list_nth(plan->fdw_private, KV_ATTRIBUTES);

	table_options(RelationGetRelid(node->ss.ss_currentRelation), &o);
	ExplainPropertyText("Table File", o.table, es);
	if (index >= 0)
	{
		KvbTable   *t = open_table(&o);
		const char *file,
				   *expression;
		char		type;
		int			field,
					upper,
					whole;
		char	   *low = bound_shown(plan, low_at);
		char	   *high = bound_shown(plan, high_at);
		StringInfoData seek;

		kvb_index(t, index, &file, &expression, &type, &field, &upper, &whole);
		ExplainPropertyText("Index", psprintf("%s (%s)", file, expression), es);
		initStringInfo(&seek);
		if (low_at >= 0 && low_at == high_at)
			appendStringInfo(&seek, "key = %s", low);
		else
		{
			if (low)
				appendStringInfo(&seek, "key %s %s", (flags & 1) ? ">=" : ">", low);
			if (high)
				appendStringInfo(&seek, "%skey %s %s", low ? " and " : "",
								 (flags & 2) ? "<=" : "<", high);
		}
		if (seek.len > 0)
			ExplainPropertyText("Index Seek", seek.data, es);
		else
			ExplainPropertyText("Index Order", "ascending, nulls last", es);
	}
	if (es->verbose)
		ExplainPropertyInteger("Fields Read", NULL, list_length(fields), es);
}

static void
kvBeginForeignScan(ForeignScanState *node, int eflags)
{
	ForeignScan *plan = (ForeignScan *) node->ss.ps.plan;
	Relation	rel = node->ss.ss_currentRelation;
	TupleDesc	desc = RelationGetDescr(rel);
	KvScanState *s;
	KvTableOptions o;

	if (eflags & EXEC_FLAG_EXPLAIN_ONLY)
		return;
	s = palloc0(sizeof(KvScanState));
	table_options(RelationGetRelid(rel), &o);
	s->table = open_table(&o);
	s->fields = attribute_fields(rel, s->table);
	s->attributes = (List *) list_nth(plan->fdw_private, KV_ATTRIBUTES);
	s->bounds = ExecInitExprList(plan->fdw_exprs, (PlanState *) node);
	s->row_context = AllocSetContextCreate(node->ss.ps.state->es_query_cxt, "kvdbf_fdw row",
										   ALLOCSET_SMALL_SIZES);
	s->input = palloc0(sizeof(FmgrInfo) * desc->natts);
	s->ioparam = palloc0(sizeof(Oid) * desc->natts);
	s->typmod = palloc0(sizeof(int32) * desc->natts);
	for (int a = 0; a < desc->natts; ++a)
	{
		Form_pg_attribute att = TupleDescAttr(desc, a);
		Oid			in;

		if (att->attisdropped)
			continue;
		getTypeInputInfo(att->atttypid, &in, &s->ioparam[a]);
		fmgr_info(in, &s->input[a]);
		s->typmod[a] = att->atttypmod;
	}
	node->fdw_state = s;
}

/* The text of the bound at `position` of fdw_exprs for this row of the
 * outer side (NULL: no bound); sets `empty` for a NULL value. */
static char *
evaluate_bound(ForeignScanState *node, KvScanState *s, int position, char type, int upper)
{
	ForeignScan *plan = (ForeignScan *) node->ss.ps.plan;
	ExprState  *state;
	Datum		value;
	bool		isnull;
	MemoryContext old;
	char	   *text;

	if (position < 0)
		return NULL;
	state = (ExprState *) list_nth(s->bounds, position);
	value = ExecEvalExprSwitchContext(state, node->ss.ps.ps_ExprContext, &isnull);
	if (isnull)
	{
		s->empty = true;
		return NULL;
	}
	old = MemoryContextSwitchTo(s->row_context);
	text = bound_text(value, exprType(list_nth(plan->fdw_exprs, position)), type, upper);
	MemoryContextSwitchTo(old);
	return text;
}

static void
start_scan(ForeignScanState *node, KvScanState *s)
{
	ForeignScan *plan = (ForeignScan *) node->ss.ps.plan;
	int			index = intVal(list_nth(plan->fdw_private, KV_INDEX));
	int			flags = intVal(list_nth(plan->fdw_private, KV_FLAGS));
	char	   *low = NULL,
			   *high = NULL;

	s->empty = false;
	MemoryContextReset(s->row_context);
	if (index >= 0)
	{
		const char *file,
				   *expression;
		char		type;
		int			field,
					upper,
					whole;

		kvb_index(s->table, index, &file, &expression, &type, &field, &upper, &whole);
		low = evaluate_bound(node, s, intVal(list_nth(plan->fdw_private, KV_LOW)), type, upper);
		high = evaluate_bound(node, s, intVal(list_nth(plan->fdw_private, KV_HIGH)), type, upper);
	}
	s->scan = kvb_scan_begin(s->table, index, low, flags & 1, high, (flags & 2) != 0,
							 intVal(list_nth(plan->fdw_private, KV_NULL_FIELD)));
	if (s->scan == NULL)
		bridge_failure();
}

static TupleTableSlot *
kvIterateForeignScan(ForeignScanState *node)
{
	KvScanState *s = (KvScanState *) node->fdw_state;
	TupleTableSlot *slot = node->ss.ss_ScanTupleSlot;
	int32_t		record;
	int			rc;
	ListCell   *cell;
	MemoryContext old;

	ExecClearTuple(slot);
	if (s->scan == NULL)
		start_scan(node, s);
	if (s->empty)
		return slot;
	MemoryContextReset(s->row_context);
	rc = kvb_scan_next(s->scan, &record);
	if (rc < 0)
		bridge_failure();
	if (rc == 0)
		return slot;
	memset(slot->tts_isnull, true, sizeof(bool) * slot->tts_tupleDescriptor->natts);
	old = MemoryContextSwitchTo(s->row_context);
	foreach(cell, s->attributes)
	{
		int			a = lfirst_int(cell) - 1;
		const char *text;
		size_t		length;
		int			kind;

		if (a < 0 || a >= slot->tts_tupleDescriptor->natts || s->fields[a] < 0)
			continue;
		kind = kvb_value(s->scan, s->fields[a], &text, &length);
		if (kind < 0)
			bridge_failure();
		if (kind == KVB_NULL)
			continue;
		slot->tts_values[a] = InputFunctionCall(&s->input[a],
												kind == KVB_TEXT ? from_utf8(text, length)
												: (char *) text,
												s->ioparam[a], s->typmod[a]);
		slot->tts_isnull[a] = false;
	}
	MemoryContextSwitchTo(old);
	ExecStoreVirtualTuple(slot);
	/* The record number stands for the row's ctid, so that UPDATE and
	 * DELETE find their record. */
	ItemPointerSet(&slot->tts_tid, (BlockNumber) record, 1);
	return slot;
}

/* A rescan evaluates the bounds again (the outer row may have changed). */
static void
kvReScanForeignScan(ForeignScanState *node)
{
	KvScanState *s = (KvScanState *) node->fdw_state;

	if (s && s->scan)
	{
		kvb_scan_end(s->scan);
		s->scan = NULL;
	}
}

static void
kvEndForeignScan(ForeignScanState *node)
{
	KvScanState *s = (KvScanState *) node->fdw_state;

	if (s && s->scan)
		kvb_scan_end(s->scan);
}

/* ---- writes -------------------------------------------------------------------- */

/* The marks to undo to when a savepoint is rolled back: per table being
 * written, the nesting level and the count of changes at its start. */
typedef struct KvMark
{
	KvbTable   *table;
	int			level;
	size_t		mark;
} KvMark;

static KvMark *marks = NULL;
static int	mark_count = 0,
			mark_room = 0;
static bool callbacks_registered = false;

static void
note_level(KvbTable *t)
{
	int			level = GetCurrentTransactionNestLevel();

	for (int i = mark_count - 1; i >= 0; --i)
		if (marks[i].table == t && marks[i].level >= level)
			return;
	if (level <= 1)
		return;					/* the whole transaction: undone by rollback */
	if (mark_count == mark_room)
	{
		mark_room = mark_room ? mark_room * 2 : 16;
		marks = marks ? repalloc(marks, sizeof(KvMark) * mark_room)
			: MemoryContextAlloc(TopMemoryContext, sizeof(KvMark) * mark_room);
	}
	marks[mark_count].table = t;
	marks[mark_count].level = level;
	marks[mark_count].mark = kvb_mark(t);
	++mark_count;
}

static void
note_writing(KvbTable *t, void *user)
{
	*(bool *) user = true;
}

static void
kv_xact_callback(XactEvent event, void *arg)
{
	switch (event)
	{
		case XACT_EVENT_PRE_COMMIT:
		case XACT_EVENT_PARALLEL_PRE_COMMIT:
			if (kvb_commit_all() < 0)
				bridge_failure();
			mark_count = 0;
			break;
		case XACT_EVENT_PRE_PREPARE:
			{
				bool		writing = false;

				kvb_each_writing(note_writing, &writing);
				if (writing)
					ereport(ERROR,
							(errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
							 errmsg("cannot prepare a transaction that has written kvdbf_fdw tables")));
			}
			break;
		case XACT_EVENT_ABORT:
		case XACT_EVENT_PARALLEL_ABORT:
			/* Errors here cannot be raised any more; the table access
			 * reports what it could not undo in its message. */
			if (kvb_rollback_all() < 0)
				elog(WARNING, "kvdbf_fdw: %s", kvb_error());
			mark_count = 0;
			break;
		default:
			break;
	}
}

static void
kv_subxact_callback(SubXactEvent event, SubTransactionId mySubid, SubTransactionId parentSubid,
					void *arg)
{
	int			level = GetCurrentTransactionNestLevel();

	if (event == SUBXACT_EVENT_ABORT_SUB)
	{
		while (mark_count > 0 && marks[mark_count - 1].level >= level)
		{
			--mark_count;
			if (kvb_undo_to(marks[mark_count].table, marks[mark_count].mark) < 0)
				elog(WARNING, "kvdbf_fdw: %s", kvb_error());
		}
	}
	else if (event == SUBXACT_EVENT_COMMIT_SUB)
	{
		for (int i = 0; i < mark_count; ++i)
			if (marks[i].level >= level)
				marks[i].level = level - 1;
	}
}

static void
kvAddForeignUpdateTargets(PlannerInfo *root, Index rtindex, RangeTblEntry *target_rte,
						  Relation target_relation)
{
	Var		   *var = makeVar(rtindex, SelfItemPointerAttributeNumber, TIDOID, -1, InvalidOid, 0);

	add_row_identity_var(root, var, rtindex, "ctid");
}

static List *
kvPlanForeignModify(PlannerInfo *root, ModifyTable *plan, Index resultRelation, int subplan_index)
{
	CmdType		operation = plan->operation;
	RangeTblEntry *rte = planner_rt_fetch(resultRelation, root);
	Relation	rel = table_open(rte->relid, NoLock);
	TupleDesc	desc = RelationGetDescr(rel);
	List	   *attrs = NIL;

	if (operation == CMD_INSERT)
	{
		for (int a = 0; a < desc->natts; ++a)
			if (!TupleDescAttr(desc, a)->attisdropped)
				attrs = lappend_int(attrs, a + 1);
	}
	else if (operation == CMD_UPDATE)
	{
		RelOptInfo *baserel = find_base_rel(root, resultRelation);
		Bitmapset  *cols = get_rel_all_updated_cols(root, baserel);
		int			col = -1;

		while ((col = bms_next_member(cols, col)) >= 0)
		{
			int			attno = col + FirstLowInvalidHeapAttributeNumber;

			if (attno <= InvalidAttrNumber)
				elog(ERROR, "kvdbf_fdw: system columns cannot be updated");
			attrs = lappend_int(attrs, attno);
		}
	}
	table_close(rel, NoLock);
	return list_make1(attrs);
}

typedef struct KvModifyState
{
	KvbTable   *table;
	int		   *fields;
	List	   *attributes;
	FmgrInfo   *output;
	AttrNumber	ctid;
	int			nfields;
	const char **values;
	int		   *given;
	bool	   *is_date;
	MemoryContext row_context;	/* the texts of the row at hand */
} KvModifyState;

static void
kvBeginForeignModify(ModifyTableState *mtstate, ResultRelInfo *rinfo, List *fdw_private,
					 int subplan_index, int eflags)
{
	Relation	rel = rinfo->ri_RelationDesc;
	TupleDesc	desc = RelationGetDescr(rel);
	KvModifyState *m;
	KvTableOptions o;

	if (eflags & EXEC_FLAG_EXPLAIN_ONLY)
		return;
	m = palloc0(sizeof(KvModifyState));
	table_options(RelationGetRelid(rel), &o);
	m->table = open_table(&o);
	m->fields = attribute_fields(rel, m->table);
	m->attributes = (List *) linitial(fdw_private);
	m->nfields = kvb_field_count(m->table);
	m->values = palloc0(sizeof(char *) * m->nfields);
	m->given = palloc0(sizeof(int) * m->nfields);
	m->output = palloc0(sizeof(FmgrInfo) * desc->natts);
	m->is_date = palloc0(sizeof(bool) * desc->natts);
	m->row_context = AllocSetContextCreate(mtstate->ps.state->es_query_cxt, "kvdbf_fdw row",
										   ALLOCSET_SMALL_SIZES);
	for (int a = 0; a < desc->natts; ++a)
	{
		Form_pg_attribute att = TupleDescAttr(desc, a);
		Oid			out;
		bool		varlena;

		if (att->attisdropped)
			continue;
		getTypeOutputInfo(att->atttypid, &out, &varlena);
		fmgr_info(out, &m->output[a]);
		m->is_date[a] = att->atttypid == DATEOID;
	}
	if (mtstate->operation == CMD_UPDATE || mtstate->operation == CMD_DELETE)
	{
		Plan	   *subplan = outerPlanState(mtstate)->plan;

		m->ctid = ExecFindJunkAttributeInTlist(subplan->targetlist, "ctid");
		if (!AttributeNumberIsValid(m->ctid))
			elog(ERROR, "kvdbf_fdw: the row's record number is missing");
	}
	if (!callbacks_registered)
	{
		RegisterXactCallback(kv_xact_callback, NULL);
		RegisterSubXactCallback(kv_subxact_callback, NULL);
		callbacks_registered = true;
	}
	if (kvb_write_begin(m->table) < 0)
		bridge_failure();
	note_level(m->table);
	rinfo->ri_FdwState = m;
}

/* The values of the slot for the fields, as UTF-8 texts. */
static void
slot_values(KvModifyState *m, TupleTableSlot *slot)
{
	ListCell   *cell;
	MemoryContext old;

	MemoryContextReset(m->row_context);
	old = MemoryContextSwitchTo(m->row_context);
	slot_getallattrs(slot);
	memset(m->given, 0, sizeof(int) * m->nfields);
	foreach(cell, m->attributes)
	{
		int			a = lfirst_int(cell) - 1;
		int			f = m->fields[a];

		if (f < 0)
		{
			if (!slot->tts_isnull[a])
				ereport(ERROR,
						(errcode(ERRCODE_FDW_COLUMN_NAME_NOT_FOUND),
						 errmsg("column \"%s\" has no field in the table",
								NameStr(TupleDescAttr(slot->tts_tupleDescriptor, a)->attname))));
			continue;
		}
		m->given[f] = 1;
		if (slot->tts_isnull[a])
			m->values[f] = NULL;
		else if (m->is_date[a])
		{
			DateADT		d = DatumGetDateADT(slot->tts_values[a]);
			int			year,
						month,
						day;

			if (DATE_NOT_FINITE(d))
				ereport(ERROR,
						(errcode(ERRCODE_DATETIME_VALUE_OUT_OF_RANGE),
						 errmsg("an infinite date cannot be stored in a table field")));
			j2date(d + POSTGRES_EPOCH_JDATE, &year, &month, &day);
			m->values[f] = psprintf("%04d-%02d-%02d", year, month, day);
		}
		else
			m->values[f] = to_utf8(OutputFunctionCall(&m->output[a], slot->tts_values[a]));
	}
	MemoryContextSwitchTo(old);
}

static int32_t
slot_record(KvModifyState *m, TupleTableSlot *plan_slot)
{
	bool		isnull;
	Datum		d = ExecGetJunkAttribute(plan_slot, m->ctid, &isnull);

	if (isnull)
		elog(ERROR, "kvdbf_fdw: the row's record number is null");
	return (int32_t) ItemPointerGetBlockNumberNoCheck((ItemPointer) DatumGetPointer(d));
}

static TupleTableSlot *
kvExecForeignInsert(EState *estate, ResultRelInfo *rinfo, TupleTableSlot *slot,
					TupleTableSlot *plan_slot)
{
	KvModifyState *m = (KvModifyState *) rinfo->ri_FdwState;
	int32_t		record;

	slot_values(m, slot);
	if (kvb_insert(m->table, m->values, m->given, &record) < 0)
		bridge_failure();
	ItemPointerSet(&slot->tts_tid, (BlockNumber) record, 1);
	return slot;
}

static TupleTableSlot *
kvExecForeignUpdate(EState *estate, ResultRelInfo *rinfo, TupleTableSlot *slot,
					TupleTableSlot *plan_slot)
{
	KvModifyState *m = (KvModifyState *) rinfo->ri_FdwState;
	int32_t		record = slot_record(m, plan_slot);

	slot_values(m, slot);
	if (kvb_update(m->table, record, m->values, m->given) < 0)
		bridge_failure();
	return slot;
}

static TupleTableSlot *
kvExecForeignDelete(EState *estate, ResultRelInfo *rinfo, TupleTableSlot *slot,
					TupleTableSlot *plan_slot)
{
	KvModifyState *m = (KvModifyState *) rinfo->ri_FdwState;

	if (kvb_delete(m->table, slot_record(m, plan_slot)) < 0)
		bridge_failure();
	return slot;
}

/* The statement's rows, checked as they came, are written now; the lock
 * stays to the end of the transaction. */
static void
kvEndForeignModify(EState *estate, ResultRelInfo *rinfo)
{
	KvModifyState *m = (KvModifyState *) rinfo->ri_FdwState;

	if (m && kvb_apply(m->table) < 0)
		bridge_failure();
}

static int
kvIsForeignRelUpdatable(Relation rel)
{
	return (1 << CMD_INSERT) | (1 << CMD_UPDATE) | (1 << CMD_DELETE);
}

/* ---- IMPORT FOREIGN SCHEMA ----------------------------------------------------- */

/* The PostgreSQL type of a field. */
static const char *
field_type(KvbTable *t, char type, int width, int decimals)
{
	bool		fox = kvb_foxpro(t) != 0;

	switch (type)
	{
		case 'C':
			return width > 0 ? psprintf("varchar(%d)", width) : "text";
		case 'N':
		case 'F':
			return psprintf("numeric(%d,%d)", width, Max(decimals, 0));
		case 'D':
			return "date";
		case 'L':
			return "boolean";
		case 'I':
			if (fox)
				return "integer";
			break;
		case 'Y':
			if (fox)
				return "numeric(19,4)";
			break;
		case 'T':
			if (fox)
				return "timestamp";
			break;
		case 'B':
			if (fox && width == 8)
				return "double precision";
			break;
	}
	return "text";
}

static char *
lower_name(const char *name)
{
	char	   *out = pstrdup(name);

	for (char *p = out; *p; ++p)
		*p = pg_tolower((unsigned char) *p);
	return out;
}

/* The base name of a table file, upper case ("people.dbf": "PEOPLE"). */
static char *
base_upper(const char *file)
{
	char	   *out = pstrdup(file);
	char	   *dot = strrchr(out, '.');

	if (dot && dot != out)
		*dot = '\0';
	for (char *p = out; *p; ++p)
		*p = pg_toupper((unsigned char) *p);
	return out;
}

/* The "indexes" option of IMPORT FOREIGN SCHEMA: TABLE=NTX items separated
 * by commas; the NTX files named for this table. */
static char *
option_indexes(const char *option, const char *table_base)
{
	StringInfoData out;
	char	   *copy = pstrdup(option);
	char	   *save = NULL;

	initStringInfo(&out);
	for (char *item = strtok_r(copy, ",", &save); item; item = strtok_r(NULL, ",", &save))
	{
		char	   *eq = strchr(item, '=');

		while (*item == ' ')
			++item;
		if (eq == NULL)
			ereport(ERROR,
					(errcode(ERRCODE_FDW_INVALID_OPTION_NAME),
					 errmsg("kvdbf_fdw import option \"indexes\": give TABLE=NTX, not \"%s\"",
							item)));
		*eq = '\0';
		if (strcmp(base_upper(item), table_base) == 0)
		{
			if (!plain_file_name(eq + 1))
				ereport(ERROR,
						(errcode(ERRCODE_FDW_INVALID_OPTION_NAME),
						 errmsg("kvdbf_fdw import option \"indexes\": \"%s\" is not a file name of the server's directory",
								eq + 1)));
			appendStringInfo(&out, "%s%s", out.len > 0 ? "," : "", eq + 1);
		}
	}
	return out.data;
}

static List *
kvImportForeignSchema(ImportForeignSchemaStmt *stmt, Oid serverOid)
{
	ForeignServer *server = GetForeignServer(serverOid);
	KvTableOptions o;
	List	   *commands = NIL;
	const char *index_option = NULL;
	const char *import_encoding = NULL;
	List	   *registered_lists = NIL;
	int			position = 0;
	const char *list;
	char	   *files;
	char	   *save = NULL;
	ListCell   *cell;

	memset(&o, 0, sizeof o);
	o.encoding = "";
	foreach(cell, server->options)
	{
		DefElem    *def = (DefElem *) lfirst(cell);

		if (strcmp(def->defname, "directory") == 0)
			o.directory = defGetString(def);
		else if (strcmp(def->defname, "encoding") == 0)
			o.encoding = defGetString(def);
	}
	foreach(cell, stmt->options)
	{
		DefElem    *def = (DefElem *) lfirst(cell);

		if (strcmp(def->defname, "indexes") == 0)
			index_option = defGetString(def);
		else if (strcmp(def->defname, "encoding") == 0)
		{
			import_encoding = defGetString(def);
			o.encoding = (char *) import_encoding;
		}
		else
			ereport(ERROR,
					(errcode(ERRCODE_FDW_INVALID_OPTION_NAME),
					 errmsg("invalid option \"%s\"", def->defname),
					 errhint("Valid options of IMPORT FOREIGN SCHEMA are: indexes, encoding")));
	}
	list = kvb_directory_tables(o.directory);
	if (list == NULL)
		bridge_failure();
	files = pstrdup(list);
	/* The dictionary's indexes of every table, read before any table is
	 * opened (kvindex is one of them). */
	{
		char	   *copy = pstrdup(list);
		char	   *s1 = NULL;

		for (char *file = strtok_r(copy, "\n", &s1); file; file = strtok_r(NULL, "\n", &s1))
		{
			const char *found = kvb_registered_indexes(o.directory, base_upper(file));

			if (found == NULL && strlen(kvb_error()) > 0)
				bridge_failure();
			registered_lists = lappend(registered_lists, found ? pstrdup(found) : NULL);
		}
	}
	for (char *file = strtok_r(files, "\n", &save); file; file = strtok_r(NULL, "\n", &save))
	{
		char	   *name = lower_name(file);
		char	   *base = base_upper(file);
		const char *registered;
		char	   *indexes;
		KvbTable   *t;
		StringInfoData sql;
		int			count;
		bool		wanted = true;
		char	   *dot = strrchr(name, '.');

		if (dot && dot != name)
			*dot = '\0';
		registered = list_nth(registered_lists, position++);
		if (stmt->list_type == FDW_IMPORT_SCHEMA_LIMIT_TO ||
			stmt->list_type == FDW_IMPORT_SCHEMA_EXCEPT)
		{
			bool		listed = false;
			ListCell   *lc;

			foreach(lc, stmt->table_list)
				if (strcmp(((RangeVar *) lfirst(lc))->relname, name) == 0)
				listed = true;
			wanted = stmt->list_type == FDW_IMPORT_SCHEMA_LIMIT_TO ? listed : !listed;
		}
		if (!wanted)
			continue;
		if (registered != NULL)
		{
			/* the dictionary's indexes, as file names of the directory */
			StringInfoData names;
			char	   *copy = pstrdup(registered);
			char	   *s2 = NULL;

			initStringInfo(&names);
			for (char *p = strtok_r(copy, ",", &s2); p; p = strtok_r(NULL, ",", &s2))
			{
				const char *slash = strrchr(p, '/');

				appendStringInfo(&names, "%s%s", names.len ? "," : "", slash ? slash + 1 : p);
			}
			indexes = names.data;
		}
		else
			indexes = index_option ? option_indexes(index_option, base) : "";
		o.table = file;
		o.indexes = indexes;
		t = open_table(&o);
		initStringInfo(&sql);
		appendStringInfo(&sql, "CREATE FOREIGN TABLE %s.%s (",
						 quote_identifier(stmt->local_schema), quote_identifier(name));
		count = kvb_field_count(t);
		for (int k = 0, written = 0; k < count; ++k)
		{
			const char *field;
			char		type;
			int			width,
						decimals;

			kvb_field(t, k, &field, &type, &width, &decimals);
			if (type == '0')
				continue;		/* the null flags of Visual FoxPro */
			appendStringInfo(&sql, "%s%s %s OPTIONS (field %s)", written++ ? ", " : "",
							 quote_identifier(lower_name(field)),
							 field_type(t, type, width, decimals), quote_literal_cstr(field));
		}
		appendStringInfo(&sql, ") SERVER %s OPTIONS (table %s",
						 quote_identifier(server->servername), quote_literal_cstr(file));
		if (indexes[0] != '\0')
			appendStringInfo(&sql, ", indexes %s", quote_literal_cstr(indexes));
		if (import_encoding != NULL)
			appendStringInfo(&sql, ", encoding %s", quote_literal_cstr(import_encoding));
		appendStringInfoString(&sql, ")");
		commands = lappend(commands, sql.data);
	}
	return commands;
}

Datum
kvdbf_fdw_handler(PG_FUNCTION_ARGS)
{
	FdwRoutine *r = makeNode(FdwRoutine);

	r->GetForeignRelSize = kvGetForeignRelSize;
	r->GetForeignPaths = kvGetForeignPaths;
	r->GetForeignPlan = kvGetForeignPlan;
	r->BeginForeignScan = kvBeginForeignScan;
	r->IterateForeignScan = kvIterateForeignScan;
	r->ReScanForeignScan = kvReScanForeignScan;
	r->EndForeignScan = kvEndForeignScan;
	r->ExplainForeignScan = kvExplainForeignScan;
	r->AddForeignUpdateTargets = kvAddForeignUpdateTargets;
	r->PlanForeignModify = kvPlanForeignModify;
	r->BeginForeignModify = kvBeginForeignModify;
	r->ExecForeignInsert = kvExecForeignInsert;
	r->ExecForeignUpdate = kvExecForeignUpdate;
	r->ExecForeignDelete = kvExecForeignDelete;
	r->EndForeignModify = kvEndForeignModify;
	r->IsForeignRelUpdatable = kvIsForeignRelUpdatable;
	r->ImportForeignSchema = kvImportForeignSchema;
	PG_RETURN_POINTER(r);
}
