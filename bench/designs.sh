# Sourced, not run. generate DATABASE TABLES: a database of TABLES tables with 10 columns,
# a primary key, 2 indexes, 1 check and 1 foreign key each (table i points at table i-1).
# Needs a psql function that reaches the cluster. One commit per table keeps the lock
# table small.
generate() {
  psql -d postgres -c "CREATE DATABASE $1"
  psql -d "$1" <<SQL
DO \$\$
BEGIN
  FOR i IN 1..$2 LOOP
    EXECUTE format('CREATE TABLE t%s (id serial PRIMARY KEY, parent integer %s,'
      ' name character varying(50) NOT NULL, note text, amount numeric(19,4),'
      ' qty integer CHECK (qty >= 0), created timestamp with time zone DEFAULT now(),'
      ' flag boolean DEFAULT false, code character(3), score double precision)',
      i, CASE WHEN i > 1 THEN format('REFERENCES t%s (id)', i - 1) ELSE '' END);
    EXECUTE format('CREATE INDEX t%s_name ON t%s (name)', i, i);
    EXECUTE format('CREATE INDEX t%s_qty_created ON t%s (qty, created)', i, i);
    COMMIT;
  END LOOP;
END
\$\$;
ANALYZE;
SQL
}
