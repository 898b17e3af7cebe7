-- The demonstration system's tables (the profile table is made by lspx-admin create).
CREATE TABLE customers (
  id       INTEGER PRIMARY KEY,
  name     VARCHAR(40) NOT NULL,
  city     VARCHAR(30),
  credit   NUMERIC(10,2),
  since    DATE
);
INSERT INTO customers VALUES
  (1, 'Müller & Söhne, Werkzeuge', 'Düsseldorf', 250000.00, '1998-04-01'),
  (2, 'Larsen "Old Mill" Bakery', 'Bergen', 1200.50, '2011-09-15'),
  (3, 'Čapek Printing', 'Brno', NULL, '2020-01-31'),
  (4, 'Northwind Traders', 'Seattle', 75000.00, '2003-06-30'),
  (5, 'Empty Notes Ltd', '', 0.00, '2024-02-29');

CREATE TABLE orders (
  id        INTEGER PRIMARY KEY,
  customer  INTEGER NOT NULL REFERENCES customers(id),
  amount    NUMERIC(12,2) NOT NULL,
  placed    TIMESTAMP,
  note      VARCHAR(60)
);
