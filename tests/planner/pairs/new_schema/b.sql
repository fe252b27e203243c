CREATE TABLE things (id integer PRIMARY KEY);
CREATE SCHEMA sales;
CREATE TABLE sales.invoices (id integer PRIMARY KEY, thing integer REFERENCES things);
